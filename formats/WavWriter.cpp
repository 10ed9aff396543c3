#include "formats/WavWriter.h"

#include "formats/Bytes.h"
#include "formats/Metadata.h"
#include "formats/SignatureChunk.h"
#include "formats/WriterSupport.h"
#include "platform/Log.h"
#include "record/AudioFile.h"

namespace quiramo {
namespace {

// What the RIFF size counts before the samples: "WAVE" (4), the fmt chunk (24) and the data
// chunk header (8).
constexpr uint64_t kRiffLeadingBytes = 36;

struct MetadataChunk {
    const char* name;
    uint64_t announced;
    writers::ChunkBuilder build;
    std::vector<uint8_t> bytes;
};

void buildLayout(AudioFile& job, writers::FileLayout& out) {
    const uint32_t bytesPerFrame = job.dstChannelsData * job.dstSampleBytes;

    // The chunks come first: the RIFF size is then counted from what was really built, so a
    // builder that appends other than it was told cannot make the header lie.
    std::vector<uint8_t> signature;
    CreateMetadataChunk(job, signature);
    if (job.error) return;

    MetadataChunk chunks[] = {
        {"bext", writers::bextChunkSize(job), &CreateBextChunk, {}},
        {"iXML", writers::ixmlChunkSize(job), &CreateIXMLChunk, {}},
        {"ID3", job.srcID3ChunkData.size(), &CreateID3Chunk, {}},
    };
    uint64_t trailingBytes = signature.size();
    for (auto& chunk : chunks) {
        if (!writers::isWrittenChunkSize(chunk.announced)) continue;
        if (!writers::buildChunk(job, chunk.build, chunk.announced, chunk.bytes)) return;
        if (chunk.bytes.size() != chunk.announced) {
            platform::log("<WARNING> %s chunk built with %zu bytes instead of %llu", chunk.name,
                          chunk.bytes.size(), static_cast<unsigned long long>(chunk.announced));
        }
        trailingBytes += writers::paddedSize(chunk.bytes.size());
    }

    const writers::LimitedSize size = fitWavToRiffLimit(job, trailingBytes);
    if (size.containerSize > writers::kContainerSizeLimit) {
        // Only chunks carried from a source of several gigabytes could do this.
        platform::log("<ERROR> Metadata chunks exceed the 4GB limit");
        job.error |= kErrorCannotSave;
        return;
    }

    const uint32_t rate = writers::frameRateField(job.dstFrameRate);
    std::vector<uint8_t>& head = out.head;
    bytes::appendText(head, "RIFF");
    bytes::appendU32LE(head, static_cast<uint32_t>(size.containerSize));
    bytes::appendText(head, "WAVE");
    bytes::appendText(head, "fmt ");
    bytes::appendU32LE(head, 16);
    bytes::appendU16LE(head, 1);  // PCM
    bytes::appendU16LE(head, static_cast<uint16_t>(job.dstChannelsData));
    bytes::appendU32LE(head, rate);
    bytes::appendU32LE(head, rate * bytesPerFrame);
    bytes::appendU16LE(head, static_cast<uint16_t>(bytesPerFrame));
    bytes::appendU16LE(head, static_cast<uint16_t>(job.dstSampleBits));
    bytes::appendText(head, "data");
    bytes::appendU32LE(head, static_cast<uint32_t>(size.audioBytes));
    out.audioBytes = size.audioBytes;
    std::vector<uint8_t>& tail = out.tail;
    writers::appendPadFor(tail, size.audioBytes);
    tail.insert(tail.end(), signature.begin(), signature.end());
    for (const auto& chunk : chunks) writers::appendPadded(tail, chunk.bytes.data(), chunk.bytes.size());
}

}  // namespace

writers::LimitedSize fitWavToRiffLimit(AudioFile& job, uint64_t trailingBytes) {
    return writers::fitToSizeLimit(job, kRiffLeadingBytes, trailingBytes);
}

void CreateDestBufferWAV(AudioFile& job, writers::FileLayout& out) {
    writers::buildLayout(job, out, &buildLayout);
}

}  // namespace quiramo
