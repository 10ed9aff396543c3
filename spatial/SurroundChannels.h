#pragma once
// The channels column of the six-channel upmixers and decoders.

namespace quiramo {
class AudioFile;

// Shows what reaches the output file: "2 > 1" for a single-channel file, `fullLayout`
// ("2 > 5.1", "2 > 4.0", ...) for the whole six-channel file, and leaves the column alone
// for a channel-pair file, which holds two channels like the source. A change is posted
// to the table.
void showSurroundChannels(AudioFile& job, const char* fullLayout);

}  // namespace quiramo
