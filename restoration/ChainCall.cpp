/*
 * Checks an in-place call from the phonograph chain, numbered 101 or 102. It returns the caller's
 * buffer together with that stage's type, frame count and rate.
 */
#include "restoration/ChainCall.h"

#include "platform/Assert.h"
#include "record/Catalogue.h"

namespace quiramo {

std::optional<InPlaceBuffer> inPlaceBuffer(AudioFile& job, unsigned number, SampleBuffer& buffer,
                                           uint32_t channels, const char* function) {
    if (number != 101 && number != 102) {
        QRM_FAIL("Unexpected enhancement number in %s", function);
        return std::nullopt;
    }
    InPlaceBuffer b;
    b.type = number == 101 ? job.filterType_1 : job.filterType_2;
    b.channels = channels;
    b.frames = job.dstFrames;
    b.frameRate = static_cast<uint32_t>(job.dstFrameRate);
    // The buffer is the caller's, so only its size is checked, against dstFrames times the given
    // channels.
    if (buffer.size() < b.frames * b.channels) {
        QRM_FAIL("Missing stage buffer in %s", function);
        return std::nullopt;
    }
    // Only the phonograph chain calls in place, and only the CD-4 types' chain as stage 1.
    using namespace catalogue;
    const uint64_t allowed = number == 101 ? (kPhonographReplayEqTypes | kCd4Types) : kPhonographReplayEqTypes;
    // The mask test only asks that the type share a bit with the allowed families; findEnhancement
    // then confirms it is a known type.
    if (!(b.type & allowed) || findEnhancement(b.type) == nullptr) {
        QRM_FAIL("Unknown enhancement type %lu in %s", static_cast<unsigned long>(b.type), function);
        return std::nullopt;
    }
    b.data = buffer.data();
    return b;
}

}  // namespace quiramo
