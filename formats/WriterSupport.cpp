/*
 * Sizes the carried chunks, caps a RIFF or FORM container at its 32-bit size field by cutting
 * whole frames, and wraps a writer's layout builder so that a failed job leaves an empty layout.
 * fitToSizeLimit runs limitedSize on the job's output and, on a cut, shortens dstFrames itself, so
 * the caller sizes its header from the returned LimitedSize.
 */
#include "formats/WriterSupport.h"

#include <algorithm>
#include <new>
#include <string>

#include "core/Duration.h"
#include "formats/Bytes.h"
#include "platform/Log.h"
#include "record/AudioFile.h"

namespace quiramo::writers {
namespace {

// A stored bext chunk is at least this long; a new one is exactly this long.
constexpr uint64_t kNewBextSize = 610;

bool writesBroadcastMetadata(const AudioFile& job) {
    // Both switches must be on; either one alone writes neither bext nor iXML.
    return job.calculateDstR128 && job.dstBwfMetadata;
}

}  // namespace

uint64_t bextChunkSize(const AudioFile& job) {
    if (!writesBroadcastMetadata(job)) return 0;
    return job.srcBextChunkData.empty() ? kNewBextSize : job.srcBextChunkData.size();
}

uint64_t ixmlChunkSize(const AudioFile& job) {
    return writesBroadcastMetadata(job) ? job.srcIXMLChunkData.size() : 0;
}

bool isWrittenChunkSize(uint64_t announced) {
    // A chunk no longer than its header is dropped, and the upper bound keeps the narrowing in
    // buildChunk lossless.
    return announced > bytes::kChunkHeaderSize && announced <= UINT32_MAX;
}

bool buildChunk(AudioFile& job, ChunkBuilder build, uint64_t announced, std::vector<uint8_t>& out) {
    // Narrowing is safe: isWrittenChunkSize has held the size to 32 bits.
    build(job, out, static_cast<uint32_t>(announced));
    // Success is read from job.error as a whole, so an error already set before the call also
    // reports failure.
    return job.error == 0;
}

uint64_t paddedSize(uint64_t n) {
    // 5 bytes take 6, 6 bytes stay 6.
    return n + (n & 1);
}

LimitedSize limitedSize(uint32_t frames, uint32_t bytesPerFrame, uint64_t leadingBytes,
                        uint64_t trailingBytes) {
    const auto containerSize = [&](uint64_t audio) {
        return leadingBytes + paddedSize(audio) + trailingBytes;
    };
    LimitedSize size;
    // Multiplied in 64 bits, since 32-bit frames times a 32-bit frame size can pass 2^32.
    size.audioBytes = uint64_t{frames} * bytesPerFrame;
    size.containerSize = containerSize(size.audioBytes);
    // With no bytes per frame no cut can help, and the division below would be by zero.
    if (size.containerSize <= kContainerSizeLimit || bytesPerFrame == 0) return size;

    // Ceiling division of the excess: 5 bytes over with 4-byte frames gives (5 + 3) / 4 = 2
    // frames.
    uint64_t n = (size.containerSize - kContainerSizeLimit + bytesPerFrame - 1) / bytesPerFrame;
    // Capped at frames, so when the other chunks alone exceed the limit every frame goes and
    // containerSize stays over, which the WAV writer then refuses.
    n = std::min<uint64_t>(n, frames);
    // An odd remainder takes a pad byte, which may push the size back over by one.
    if (containerSize((frames - n) * bytesPerFrame) > kContainerSizeLimit && n < frames) ++n;
    size.framesRemoved = static_cast<uint32_t>(n);
    size.audioBytes = (frames - n) * uint64_t{bytesPerFrame};
    size.containerSize = containerSize(size.audioBytes);
    return size;
}

LimitedSize fitToSizeLimit(AudioFile& job, uint64_t leadingBytes, uint64_t trailingBytes) {
    const LimitedSize size =
        limitedSize(job.dstFrames, job.dstChannelsData * job.dstSampleBytes, leadingBytes, trailingBytes);
    if (size.framesRemoved == 0) return size;

    // The durations shown compare srcFrames at the source rate with the shortened dstFrames at the
    // output rate.
    job.dstFrames -= size.framesRemoved;
    const std::string durations = durationText(wholeSeconds(job.srcFrames, job.srcFrameRate)) + " > " +
                                  durationText(wholeSeconds(job.dstFrames, job.dstFrameRate));
    platform::log("<WARNING> Audio duration trucated from %s to fit within 4GB limit", durations.c_str());
    job.setText(Column::duration, durations);
    job.postRefresh();
    job.warning |= kWarningTruncated4GB;
    return size;
}

void appendPadded(std::vector<uint8_t>& out, const uint8_t* data, size_t n) {
    out.insert(out.end(), data, data + n);
    if (n & 1) out.push_back(0);
}

FramePacker packerOf(const uint8_t* samples, size_t bytesPerFrame) {
    // The pointer is captured, so the samples must outlive the packer.
    return [samples, bytesPerFrame](uint64_t first, size_t count, uint8_t* out) {
        std::copy_n(samples + first * bytesPerFrame, count * bytesPerFrame, out);
    };
}

std::vector<uint8_t> wholeImage(const FileLayout& layout, const uint8_t* samples) {
    std::vector<uint8_t> out;
    // buildLayout clears a failed layout, so its empty head means no samples are read.
    if (layout.head.empty()) return out;
    out.reserve(layout.head.size() + layout.audioBytes + layout.tail.size());
    out.insert(out.end(), layout.head.begin(), layout.head.end());
    out.insert(out.end(), samples, samples + layout.audioBytes);
    out.insert(out.end(), layout.tail.begin(), layout.tail.end());
    return out;
}

void appendPadFor(std::vector<uint8_t>& out, uint64_t n) {
    if (n & 1) out.push_back(0);
}

uint32_t frameRateField(double rate) {
    // The range test also refuses NaN, as any comparison with it is false; 44100.9 gives 44100.
    return rate >= 0.0 && rate < 4294967296.0 ? static_cast<uint32_t>(rate) : 0;
}

void buildLayout(AudioFile& job, FileLayout& out, LayoutBuilder build) {
    // Cleared first, so the builder appends to empty vectors and nothing from an earlier call
    // survives.
    out = FileLayout();
    try {
        build(job, out);
    } catch (const std::bad_alloc&) {
        reportAllocationFailure(job);
    }
    // Also catches errors set without an exception, such as a chunk builder failing the job.
    if (job.error) out = FileLayout();
}

}  // namespace quiramo::writers
