#include "restoration/ChainCall.h"

#include "platform/Assert.h"

namespace quiramo {

std::optional<InPlaceBuffer> inPlaceBuffer(AudioFile& job, unsigned number, SampleBuffer& buffer,
                                           uint32_t channels, const char* function) {
    InPlaceBuffer b;
    b.type = number == 101 ? job.filterType_1 : job.filterType_2;
    b.channels = channels;
    b.frames = job.dstFrames;
    b.frameRate = static_cast<uint32_t>(job.dstFrameRate);
    if (buffer.size() < b.frames * b.channels) {
        QRM_FAIL("Missing stage buffer in %s", function);
        return std::nullopt;
    }
    b.data = buffer.data();
    return b;
}

}  // namespace quiramo
