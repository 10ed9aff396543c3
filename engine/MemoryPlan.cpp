#include "engine/MemoryPlan.h"

#include <algorithm>
#include <initializer_list>

#include <sys/stat.h>

#include "platform/Log.h"
#include "platform/Memory.h"
#include "record/AudioFile.h"
#include "record/Catalogue.h"
#include "spatial/Dispatcher.h"

namespace quiramo {

uint64_t workingSetBytes(const AudioFile& job, uint64_t sourceFileBytes) {
    using namespace catalogue;
    constexpr uint64_t kDouble = sizeof(double);
    // A header is only believed for as many frames as the file could plausibly hold (FLAC
    // rarely packs audio below a twentieth); a damaged one is left to the reader to refuse,
    // and the plan is made again with the source as read.
    const uint64_t packedSource = uint64_t{job.srcFrames} * job.srcChannels * job.srcSampleBytes;
    if (sourceFileBytes != 0 && packedSource / 20 > sourceFileBytes) return 0;
    const uint64_t srcSamples = uint64_t{job.srcFrames} * job.srcChannels;
    const uint64_t stageFrames = job.dstFrames;
    const uint64_t decoded = srcSamples * kDouble;
    const uint64_t in0 = stageFrames * job.srcChannels * kDouble;
    const uint64_t sub = (job.filterType_1 & kCd4Types) ? in0 : 0;
    // A stage that hands its input on writes no buffer of its own; any but None and Hi-Res
    // may hold whole-track temporaries (a stereo scratch buffer, wow's two tracks).
    const bool handsOn1 = stageHandsInputOn(job.filterType_1);
    const bool handsOn2 = stageHandsInputOn(job.filterType_2) && job.upsampleType != 4;
    const uint64_t stageScratch = 2 * stageFrames * 2 * kDouble;
    const uint64_t out1 = handsOn1 ? 0 : stageFrames * job.dstChannels_1 * kDouble;
    const uint64_t in2 = handsOn1 ? in0 : out1;
    const uint64_t doubling = job.upsampleType == 4 ? 2 : 1;
    const uint64_t out2 = handsOn2 ? 0 : stageFrames * job.dstChannels_2 * kDouble * doubling;

    const uint64_t phases[] = {
        decoded,                                           // the source, read and decoded a block at a time
        std::max(decoded, in0),                            // rate conversion and speed change, in place
        in0 + sub + out1 + (stageHoldsScratch(job.filterType_1) ? stageScratch : 0),  // Enhancement 1
        in2 + out2 + (stageHoldsScratch(job.filterType_2) ? stageScratch : 0),        // Enhancement 2
        std::max(in2, out2),                               // the writers pack a block at a time
    };
    return *std::max_element(std::begin(phases), std::end(phases));
}

uint64_t sourceFileBytes(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

MemoryPlan planMemory(uint64_t workingSet, const std::string& destinationFolder) {
    const platform::MemoryCeiling ceiling = platform::memoryCeiling();
    const std::string need = platform::sizeText(workingSet);
    if (workingSet <= ceiling.bytes) {
        platform::log("<Info> Working set %s fits in memory (%s: %s)", need.c_str(), ceiling.reason.c_str(),
                      platform::sizeText(ceiling.bytes).c_str());
        return {};
    }
    for (const std::string& folder : {platform::temporaryFolder(), destinationFolder}) {
        const auto room = platform::freeSpace(folder);
        if (room && *room >= workingSet) {
            platform::log("<Info> Working set %s exceeds the memory available (%s: %s); buffers backed by "
                          "temporary files in %s",
                          need.c_str(), ceiling.reason.c_str(), platform::sizeText(ceiling.bytes).c_str(),
                          folder.c_str());
            return {MemoryPlan::Choice::files, folder};
        }
    }
    platform::log("<ERROR> Working set %s exceeds the memory available (%s: %s) and the free space of %s and %s",
                  need.c_str(), ceiling.reason.c_str(), platform::sizeText(ceiling.bytes).c_str(),
                  platform::temporaryFolder().c_str(), destinationFolder.c_str());
    return {MemoryPlan::Choice::refused, {}};
}

}  // namespace quiramo
