/*
 * Routes reading and writing to the reader or writer of each file type code. It also supplies the
 * packing step that turns the converted doubles in audioBuf_2 into stored integer frames for the
 * writers. WAV and AIFF writers fill a layout, and FLAC writes to the path and pulls packed frames
 * through a callback.
 */
#include "engine/FileTypes.h"

#include "record/AudioFile.h"
#include "record/Catalogue.h"
#include "core/Progress.h"
#include "engine/Pipeline.h"
#include "formats/AiffReader.h"
#include "formats/AiffWriter.h"
#include "formats/FlacReader.h"
#include "formats/FlacWriter.h"
#include "formats/WavReader.h"
#include "formats/WavWriter.h"
#include "platform/Log.h"

namespace quiramo {
namespace {

void unsupported(AudioFile& job) {
    platform::log("<ERROR> Analysis of this file extension is NOT supported");
    job.error |= kErrorFileType;
}

bool isWavType(int type) {
    // The WAV type and every code from 32 through 8192 go to the WAV writer.
    return type == catalogue::kFileWAV || (type >= 32 && type <= 8192);
}

}  // namespace

void ReadSourceFile(AudioFile& job, bool headerOnly) {
    // AIFF and AIFC share one reader; any other type logs and sets kErrorFileType.
    switch (job.srcFileType) {
        case catalogue::kFileWAV:
            AnalyseWAV(job, headerOnly);
            break;
        case catalogue::kFileAIFF:
        case catalogue::kFileAIFC:
            AnalyseAIFC(job, headerOnly);
            break;
        case catalogue::kFileFLAC:
            AnalyseFLAC(job, headerOnly);
            break;
        default:
            unsupported(job);
            break;
    }
}

void PackOutputFrames(AudioFile& job, uint64_t first, size_t count, uint8_t* out) {
    // Packing reports no progress of its own.
    Progress none = noProgress();
    // The buffer is interleaved, so frame first starts at first · dstChannels_2.
    pipeline::doublesToIntegers(job.audioBuf_2.data() + first * job.dstChannels_2, count, job.dstChannels_2,
                                job.dstChannelsStart, job.dstChannelsData, job.dstSampleBytes,
                                job.dstEndianessData, out, none);
}

void WriteDestination(AudioFile& job, writers::FileLayout& layout, const std::string& path) {
    const int type = job.dstFileType;
    if (isWavType(type)) {
        CreateDestBufferWAV(job, layout);
    } else if (type == catalogue::kFileAIFF || type == catalogue::kFileAIFC) {
        CreateDestBufferAIFC(job, layout);
    } else if (type == catalogue::kFileFLAC) {
        // FLAC takes a packing callback instead of a layout and leaves the layout untouched.
        CreateDestBufferFLAC(job, path, [&job](uint64_t first, size_t count, uint8_t* out) {
            PackOutputFrames(job, first, count, out);
        });
    } else {
        unsupported(job);
    }
}

}  // namespace quiramo
