#include "engine/ProcessingDriver.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "core/Buffer.h"
#include "core/Duration.h"
#include "core/Parallel.h"
#include "engine/FileTypes.h"
#include "engine/MemoryPlan.h"
#include "engine/Pipeline.h"
#include "platform/Assert.h"
#include "platform/AtomicFile.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "record/AudioFile.h"
#include "record/Catalogue.h"

namespace quiramo {
namespace {

using namespace catalogue;

// Whether a name is taken. A name that cannot be looked up (its folder is a file, or the
// name is too long) is no better under another number, and counting on would never end:
// it is tried, and the write, which never replaces a file, fails with the system's reason.
bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool isHighRate(double rate) { return rate == 176400.0 || rate == 192000.0; }

constexpr uint32_t kMaxOutputBits = 24;

// Needle-drop speed rules: only a phonograph replay curve knows the capture speed.
struct SpeedPlan {
    bool halfSpeed = false;
    double numerator = 0.0;
};

SpeedPlan speedPlanFor(const AudioFile& job) {
    SpeedPlan plan;
    if (!(job.filterType_1 & kPhonographReplayEqTypes)) return plan;
    plan.halfSpeed = job.captureSpeed == 2;
    switch (job.captureSpeed) {
        case 3: plan.numerator = 7.0; break;
        case 4: plan.numerator = 6.0; break;
        case 5: plan.numerator = 8.0; break;
        case 6: plan.numerator = 4.0; break;
        default: break;
    }
    return plan;
}

// Output type, byte orders and name extension from the output format.
bool decideOutputType(AudioFile& job, std::string& extension) {
    const OutputFormat* format = findOutputFormat(job.outputFormatType);
    if (!format) {
        QRM_FAIL("Unknown output format type in %s", __func__);
        return false;
    }
    if (format->value == 1) {
        job.dstFileType = job.srcFileType;
        job.dstEndianessValues = job.srcEndianessValues;
        job.dstEndianessData = job.srcEndianessData;
        extension = platform::extensionOf(job.inputFile);
    } else {
        job.dstFileType = format->value;
        job.dstEndianessValues = format->headerOrder;
        job.dstEndianessData = format->dataOrder;
        extension = format->extension;
    }
    return true;
}

// The output parameters the pipeline and the writers work with.
void decideOutputParameters(AudioFile& job, const SpeedPlan& plan) {
    const bool flac = job.dstFileType == kFileFLAC;
    job.upsampleType = 1;
    job.dstFrames = job.srcFrames;
    job.dstFrameRate = job.srcFrameRate;
    // 32-bit sources (integer or floating point) are written at 24 bits, the most the chain
    // keeps; anything beyond full scale goes through the clipping management.
    job.dstSampleBits = std::min(job.srcSampleBits, kMaxOutputBits);
    job.dstSampleBytes = flac ? 4 : (job.dstSampleBits + 7) / 8;
    job.dstChannels_1 = job.dstChannels_2 = job.dstChannelsData = job.srcChannels;
    job.dstChannelsStart = 0;
    if (isHighRate(job.srcFrameRate)) job.upsampleType = plan.halfSpeed ? 8 : 4;

    const uint64_t both = job.filterType_1 | job.filterType_2;
    const bool hiRes = job.filterType_1 == kTypeHR || job.hiResType == 1 || (both & kTypeGR) ||
                       ((both & kPhonographReplayEqTypes) && job.useLpDistortionCancel);
    if (hiRes) {
        if (job.srcFrameRate == 44100.0 || job.srcFrameRate == 48000.0) {
            job.upsampleType = 2;
            job.dstFrames = 2 * job.srcFrames;
            job.dstFrameRate = 2 * job.srcFrameRate;
        }
        job.dstSampleBits = 24;
        job.dstSampleBytes = flac ? 4 : 3;
        if (job.dstFileType == kFileAIFC) job.dstEndianessData = kBigEndian;
    }

    if (job.filterType_1 & kMultichannelTypes) {
        job.dstChannels_1 = 6;
        job.dstChannels_2 = 6;
    } else if (job.filterType_2 & kMultichannelTypes) {
        job.dstChannels_2 = 6;
    }
    if (job.dstChannels_2 == 6) {
        const OutputFormat* format = findOutputFormat(job.dstFileType);
        if (format && format->channelsWritten != 0) {
            job.dstChannelsData = format->channelsWritten;
            job.dstChannelsStart = format->firstChannel;
        } else {
            job.dstChannelsData = 6;
            job.dstChannelsStart = 0;
        }
    } else {
        job.dstChannelsData = job.dstChannels_2;
        job.dstChannelsStart = 0;
    }
}

// The packed bytes of the output written per block: small enough to stay in the cache
// between packing and writing, large enough that the system calls do not count.
constexpr size_t kWriteBlockBytes = size_t{1} << 20;
constexpr size_t kWriteSliceBlocks = 8;

// Writes the layout atomically, the samples packed from audioBuf_2 a block at a time as they
// go, with one progress step per hundredth of them, so that a side of hundreds of megabytes
// shows its progress and a stop asked for meanwhile leaves nothing. False with errorText, or
// with "Cancelled. " set.
bool writeImage(AudioFile& job, const std::string& path, const writers::FileLayout& layout,
                std::string& errorText) {
    const size_t channels = job.dstChannels_2;
    const size_t bytesPerFrame = size_t{job.dstChannelsData} * job.dstSampleBytes;
    const uint64_t frames = bytesPerFrame == 0 ? 0 : layout.audioBytes / bytesPerFrame;
    if (bytesPerFrame == 0 || frames * bytesPerFrame != layout.audioBytes ||
        job.audioBuf_2.size() < frames * channels) {
        job.error |= kErrorUnknown;
        QRM_FAIL("Unexpected dataSize in %s", __func__);
        return false;
    }
    platform::AtomicFile file;
    if (!file.open(path, errorText)) return false;
    Progress progress = jobProgress(job, 1, 0);
    if (!progress.set(0)) return false;
    if (!file.write(layout.head.data(), layout.head.size(), errorText)) return false;

    // A long output is packed a slice of blocks at a time, the blocks of a slice on every
    // core, and each slice written whole.
    const uint64_t hundredth = progressInterval(frames);
    const size_t blockFrames = std::max<size_t>(1, kWriteBlockBytes / bytesPerFrame);
    const bool threaded = worthThreads(frames);
    const size_t sliceFrames = threaded ? kWriteSliceBlocks * blockFrames : blockFrames;
    std::vector<uint8_t> slice(static_cast<size_t>(std::min<uint64_t>(sliceFrames, frames)) * bytesPerFrame);
    Progress none = noProgress();
    SharedProgress packing(none);
    for (uint64_t begin = 0; begin < frames; begin += hundredth) {
        const uint64_t end = std::min(frames, begin + hundredth);
        for (uint64_t first = begin; first < end; first += sliceFrames) {
            const auto n = static_cast<size_t>(std::min<uint64_t>(sliceFrames, end - first));
            parallelFor((n + blockFrames - 1) / blockFrames, threaded, packing, [&](size_t b) {
                const size_t at = b * blockFrames;
                PackOutputFrames(job, first + at, std::min(blockFrames, n - at), slice.data() + at * bytesPerFrame);
            });
            if (!file.write(slice.data(), n * bytesPerFrame, errorText)) return false;
        }
        if (!progress.step()) return false;
    }
    if (!file.write(layout.tail.data(), layout.tail.size(), errorText)) return false;
    if (job.checkCancelled()) return false;
    return file.commit(errorText);
}

// An excerpt: keeps the excerpt's source frames and the margins around it (of the file's
// sample range, of what the reader decoded, or in srcAudioData), so that every stage after
// this sees a shorter track and nothing else changes. False with the job's error set when
// the excerpt starts beyond the end.
bool cutSourceToExcerpt(AudioFile& job) {
    job.excerptLead = job.excerptTail = 0;
    if (job.excerptFrames == 0) return true;
    const uint64_t frames = job.srcFrames;
    if (job.excerptStart >= frames) {
        platform::log("<ERROR> The excerpt starts at frame %llu, beyond the %llu frames of the source",
                      static_cast<unsigned long long>(job.excerptStart),
                      static_cast<unsigned long long>(frames));
        job.setReason("the excerpt starts after the end of the track");
        job.error |= kErrorAudioData;
        return false;
    }
    const uint64_t keep = std::min(job.excerptFrames, frames - job.excerptStart);
    // The lead margin starts on the 100 ms grid of the track, so that stages working in
    // chunks counted from the track's start (gain ranging) cut the excerpt where the whole
    // conversion cuts it.
    const auto grid = static_cast<uint64_t>(std::llround(job.srcFrameRate * 0.1));
    uint64_t first = job.excerptStart - std::min(job.excerptMargin, job.excerptStart);
    if (grid > 0) first -= first % grid;
    job.excerptLead = job.excerptStart - first;
    job.excerptTail = std::min(job.excerptMargin, frames - job.excerptStart - keep);
    job.excerptFrames = keep;
    const uint64_t count = job.excerptLead + keep + job.excerptTail;
    const size_t frameBytes = size_t{job.srcSampleBytes} * job.srcChannels;
    if (job.srcAudioInFile) {
        // Only the frames kept are read from the file.
        job.srcAudioOffset += first * frameBytes;
        job.srcAudioBytes = count * frameBytes;
    } else if (!job.audioIn.empty()) {  // decoded by the reader
        const size_t channels = job.srcChannels;
        if (first > 0) {
            std::memmove(job.audioIn.data(), job.audioIn.data() + first * channels,
                         count * channels * sizeof(double));
        }
    } else if (first > 0) {
        std::memmove(job.srcAudioData.data(), job.srcAudioData.data() + first * frameBytes,
                     count * frameBytes);
    }
    job.srcFrames = static_cast<uint32_t>(count);
    platform::log("<Info> Excerpt of %llu frames from frame %llu, with %llu and %llu frames of margin",
                  static_cast<unsigned long long>(keep), static_cast<unsigned long long>(job.excerptStart),
                  static_cast<unsigned long long>(job.excerptLead),
                  static_cast<unsigned long long>(job.excerptTail));
    return true;
}

void releaseBuffers(AudioFile& job) {
    job.dstAudioData.release();
    job.srcAudioData.release();
    job.audioIn.release();
    job.audioBuf_0.release();
    job.audioBuf_0_sub.release();
    job.audioBuf_1.release();
    job.audioBuf_2.release();
}

// Steps 4 to 21: everything between taking the lock and the result.
void convert(AudioFile& job) {
    const SpeedPlan plan = speedPlanFor(job);

    job.state = kStateConverting;
    job.setText(Column::state, "Reading file...");
    job.setText(Column::progress, "");
    job.postRefresh();
    platform::log("<Info> ===============================================================");
    platform::log("<Info> Processing audio file: %s", job.inputFile.c_str());

    if (job.checkCancelled()) return;
    if (plan.halfSpeed && isHighRate(job.srcFrameRate)) job.error |= kErrorHalfSpeedRate;
    if ((job.filterType_1 & kCd4Types) && job.srcFrameRate != 96000.0) {
        platform::log("<ERROR> Frame rate is not supported for CD-4 quadraphonic decode");
        job.error |= kErrorFrameRate;
        return;
    }
    if (job.error) return;

    // Where the buffers go, decided from the header's figures before the first large
    // allocation; the parameters are decided again from the source as read.
    std::string extension;
    if (!decideOutputType(job, extension)) {
        job.error |= kErrorUnknown;
        return;
    }
    decideOutputParameters(job, plan);
    const std::string folder = job.destinationPathFollows ? platform::folderOf(job.inputFile) : job.destinationPath;
    const uint64_t planned = workingSetBytes(job, sourceFileBytes(job.inputFile));
    const MemoryPlan memory = planMemory(planned, folder);
    if (memory.choice == MemoryPlan::Choice::refused) {
        job.error |= kErrorMemory;
        return;
    }
    std::optional<FileBacking> backing;
    if (memory.choice == MemoryPlan::Choice::files) backing.emplace(memory.folder.c_str());

    ReadSourceFile(job, false);
    if (job.error) return;
    // Every later stage works on whole frames and asserts that it has some. The analysis
    // cannot always tell: a FLAC stream may leave its length unstated.
    if (job.srcFrames == 0) {
        platform::log("<ERROR> The source holds no audio frames");
        job.error |= kErrorAudioData;
        return;
    }
    if (!cutSourceToExcerpt(job)) return;

    const unsigned long s0 = wholeSeconds(job.srcFrames, job.srcFrameRate);
    if (plan.halfSpeed) {
        const double old = job.srcFrameRate;
        job.srcFrameRate = 2 * old;
        platform::log("<Info> Source frame rate doubled from %.0f to %.0f", old, job.srcFrameRate);
        const unsigned long s1 = wholeSeconds(job.srcFrames, job.srcFrameRate);
        job.setText(Column::duration, durationText(s0) + " > " + durationText(s1));
        if (old == 44100.0 || old == 48000.0) {
            job.setText(Column::frameRate, platform::format("%.0f > %.0f", old, job.srcFrameRate));
        }
        job.postRefresh();
    }
    if (plan.numerator != 0.0) {
        const auto s1 = static_cast<unsigned long>(job.srcFrames / job.srcFrameRate * 3.0 / plan.numerator);
        job.setText(Column::duration, durationText(s0) + " > " + durationText(s1));
        job.postRefresh();
    }

    if (!decideOutputType(job, extension)) {
        job.error |= kErrorUnknown;
        return;
    }
    if (job.dstFileType != job.srcFileType) {
        job.appendText(Column::fileType, std::string(" > ") + fileTypeText(job.dstFileType));
    }

    bool renamed = false;
    const std::string path =
        destinationPathFor(folder, platform::withoutExtension(platform::lastComponent(job.inputFile)),
                           job.destinationFileSuffix, extension, renamed);
    job.setText(Column::destinationName, path);
    job.postRefresh();

    decideOutputParameters(job, plan);
    // A header that left the length unstated planned with no frames: plan again with the
    // source as read, for the buffers still to come.
    if (!backing && workingSetBytes(job) > planned) {
        const MemoryPlan again = planMemory(workingSetBytes(job), folder);
        if (again.choice == MemoryPlan::Choice::refused) {
            job.error |= kErrorMemory;
            return;
        }
        if (again.choice == MemoryPlan::Choice::files) backing.emplace(again.folder.c_str());
    }
    const uint64_t bytes = uint64_t{job.dstFrames} * job.dstSampleBytes * job.dstChannelsData;
    platform::log("<Info> Destination file is %llu bytes uncompressed (%.2f%% of 4GB)",
                  static_cast<unsigned long long>(bytes), static_cast<double>(bytes) * 100.0 / 4294967296.0);
    if (bytes > 4294967295ULL && job.dstFileType != kFileFLAC) {
        platform::log("<WARNING> Output audio will be truncated to fit within 4GB limit");
    }

    if (job.error == 0) ProcessAudioData(job);
    if (job.error == 0 && job.checkCancelled()) return;

    writers::FileLayout layout;
    if (job.error == 0) {
        job.setText(Column::state, "Buffering...");
        job.setText(Column::progress, "");
        job.postRefresh();
        platform::log("<Info> -------------------------------------------");
        platform::log("<Info> Creating destination buffer");
        WriteDestination(job, layout, path);
    }
    if (job.error != 0 || job.checkCancelled()) return;

    platform::log("<Info> -------------------------------------------");
    platform::log("<Info> Writing destination buffer as audio file: %s %s", path.c_str(), renamed ? "(renamed)" : "");
    if (job.dstFileType == kFileFLAC) return;  // the FLAC writer has written the file itself
    job.setText(Column::state, "Writing file...");
    job.setText(Column::progress, "");
    job.postRefresh();
    std::string errorText;
    const bool written = writeImage(job, path, layout, errorText);
    job.audioBuf_2.release();
    if (!written) {
        if (job.error & (kErrorCancelled | kErrorUnknown)) return;  // nothing of the file is left
        platform::log("<ERROR> %s", errorText.c_str());
        job.setReason(errorText);
        job.error |= kErrorCannotSave;
    }
}

}  // namespace

std::string destinationPathFor(const std::string& folder, const std::string& base, const std::string& suffix,
                               const std::string& extension, bool& renamed,
                               const std::function<bool(const std::string&)>& taken) {
    const std::string first = platform::joinPath(folder, base + suffix);
    std::string path = first + "." + extension;
    renamed = false;
    for (unsigned long n = 1; exists(path) || (taken && taken(path)); ++n) {
        path = platform::format("%s-%lu.%s", first.c_str(), n, extension.c_str());
        renamed = true;
    }
    return path;
}

void setExcerpt(AudioFile& job, double startSeconds, double seconds) {
    const double rate = job.srcFrameRate;
    if (!(seconds > 0.0) || !(rate > 0.0)) {
        job.excerptStart = job.excerptFrames = job.excerptMargin = 0;
        return;
    }
    const auto frames = [rate](double s) {
        return static_cast<uint64_t>(std::llround(std::clamp(s, 0.0, 1e7) * rate));
    };
    job.excerptStart = frames(startSeconds);
    job.excerptFrames = std::max<uint64_t>(1, frames(seconds));
    job.excerptMargin = frames(kExcerptMarginSeconds);
}

OutputPlan PlanOutput(AudioFile& job, const std::function<bool(const std::string&)>& taken) {
    OutputPlan out;
    const SpeedPlan plan = speedPlanFor(job);
    std::string extension;
    if (!decideOutputType(job, extension)) return out;
    const std::string folder = job.destinationPathFollows ? platform::folderOf(job.inputFile) : job.destinationPath;
    out.path = destinationPathFor(folder, platform::withoutExtension(platform::lastComponent(job.inputFile)),
                                  job.destinationFileSuffix, extension, out.renamed, taken);
    // A half-speed needle drop is read at twice its rate; the record keeps the rate read.
    const double sourceRate = job.srcFrameRate;
    if (plan.halfSpeed) job.srcFrameRate = 2 * sourceRate;
    decideOutputParameters(job, plan);
    job.srcFrameRate = sourceRate;
    out.fileType = job.dstFileType;
    out.frameRate = job.dstFrameRate;
    out.frames = job.dstFrames;
    out.bits = job.dstSampleBits;
    out.channels = job.dstChannelsData;
    return out;
}

void ProcessFileThread(AudioFile& job, const settings::Snapshot& snapshot) {
    settings::applySnapshot(job, snapshot);
    job.state = kStateQueued;
    job.setText(Column::state, "Queued");
    std::string filter = displayName(job.filterType_1);
    if (job.filterType_2 != kTypeNO) filter += std::string(" + ") + displayName(job.filterType_2);
    job.setText(Column::filter, filter);
    job.postRefresh();

    std::lock_guard lock(snapshot.lock());
    QRM_ASSERT(job.error == 0, "There is an error too early in the thread in %s", __func__);

    {
        platform::ScopedErrorCapture errors;
        convert(job);
        if (job.error != 0 && !(job.error & kErrorCancelled) && !errors.lines().empty()) {
            job.setReason(errors.joined());
        }
    }
    releaseBuffers(job);
    releaseSpareMemory();

    // Texts first, then the state: whoever sees the final state sees the final texts.
    if (job.error == 0) {
        job.setText(Column::state, job.processingResultText());
        job.setText(Column::progress, "");
        platform::log("<Info> Complete");
        job.state = kStateConverted;
    } else {
        job.showErrorTexts();
        job.state = kStateFailed;
    }
    job.postRefresh();
}

}  // namespace quiramo
