#pragma once
// RIAA recording curve ("anti-EQ"): puts the recording pre-emphasis back on a flat
// transfer, so that it can be replayed through a RIAA stage elsewhere. Two channels.

namespace quiramo {
class AudioFile;

// Stage contract as every enhancement operation (record/Stage.h); stereo in and out.
void PhonographAntiEQ(AudioFile& job, unsigned stage);

}  // namespace quiramo
