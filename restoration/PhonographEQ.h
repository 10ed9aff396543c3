#pragma once
// Phonograph replay: the needle-drop restoration chain followed by the replay equalisation,
// the channel regime and the rumble filter, as one enhancement operation.
//
// Serves the seventeen phonograph replay curves, CD de-emphasis, the rumble filter on its
// own (two channels in and out) and the two CD-4 types, whose matrixed baseband it
// equalises with the RIAA curve into channels 0 and 1 of the six-channel stage output.

#include <cstdint>

#include "record/Catalogue.h"

namespace quiramo {
class AudioFile;

// Every type that replays two channels into two: the seventeen curves, CD de-emphasis and
// the rumble filter on its own. For these the pipeline may leave the stage output
// unallocated; the operation then equalises in its input and hands that buffer on.
inline constexpr uint64_t kPhonographStereoTypes =
    catalogue::kPhonographReplayEqTypes | catalogue::kTypeCD | catalogue::kTypeRF;
static_assert(kPhonographStereoTypes == 0x8fd0240ff800);

// Stage contract as every enhancement operation (record/Stage.h). The restoration stages
// run in place on the stage input, in their fixed order, each by its switch; the equalised
// pair is written to the first two channels of every output frame and nothing else of the
// output is touched. The seventeen curves run every stage switched on in the job's settings;
// the CD-4 types only pop/click removal, Kestrel ONE, the rumble filter and hum removal by
// their own switches; CD de-emphasis and the rumble filter alone run none of them. A stop or
// a failure in a stage ends the operation at once with the job's error set (2 for memory).
// Wow correction may replace the stage input's block with its corrected copy. With the
// output unallocated, the stage input is moved into it before the equalisation.
void PhonographEQ(AudioFile& job, unsigned stage);

}  // namespace quiramo
