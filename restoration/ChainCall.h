#pragma once
// The buffer a restoration step works on when the phonograph restoration chain calls it
// in place with the stage number plus 100, and the checks such a call shares.

#include <cstdint>
#include <optional>

#include "record/AudioFile.h"

namespace quiramo {

struct InPlaceBuffer {
    uint64_t type = 0;  // the stage's enhancement type
    double* data = nullptr;
    uint32_t channels = 0;
    uint64_t frames = 0;
    uint32_t frameRate = 0;
};

// `buffer` of the job with `channels` per frame over dstFrames frames for the stage's type
// (filterType_1 for 101, filterType_2 for 102). With `function` as the placeholder, raises
// "Unexpected enhancement number in %s" for any other number, "Missing stage buffer in %s"
// when the buffer is smaller than that, and "Unknown enhancement type %lu in %s" when the
// stage's type is not one whose chain calls in place; nothing then.
std::optional<InPlaceBuffer> inPlaceBuffer(AudioFile& job, unsigned number, SampleBuffer& buffer,
                                           uint32_t channels, const char* function);

}  // namespace quiramo
