#pragma once
// Tape replay-standard conversion: re-equalises a tape transferred with one replay
// standard to the other (15 or 7.5 ips, CCIR and NAB either way). Two channels.

namespace quiramo {
class AudioFile;

// Stage contract as every enhancement operation (record/Stage.h); stereo in and out.
void TapeEQ(AudioFile& job, unsigned stage);

}  // namespace quiramo
