#pragma once
// What the writers share: the sizes at which the carried metadata chunks (bext, iXML, ID3)
// are written and their building, the pad byte after an odd chunk, the 32-bit size limit
// of the RIFF and FORM containers, the frame rate as a 32-bit header field, and the layout
// of a file: everything but the samples built in memory first, so that a failure of a
// builder leaves nothing half-written behind, while the samples go to the file in blocks.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace quiramo {
class AudioFile;

namespace writers {

// The metadata builders' shape: appends one complete chunk of the given size, header included.
using ChunkBuilder = void (*)(AudioFile& job, std::vector<uint8_t>& out, uint32_t size);

// A WAV or AIFF file as it is written: the bytes before the samples, how many sample bytes
// follow them (dstFrames frames of the output channels, packed), and the bytes after them,
// the samples' pad byte first when their count is odd.
struct FileLayout {
    std::vector<uint8_t> head;
    uint64_t audioBytes = 0;
    std::vector<uint8_t> tail;
};
// Packs `count` output frames from frame `first` into out as they are stored: dstChannelsData
// samples of dstSampleBytes bytes each per frame, in dstEndianessData order. The writers take
// the samples through one a block at a time, so that no packed copy of a side is ever held.
using FramePacker = std::function<void(uint64_t first, size_t count, uint8_t* out)>;

// A layout builder: fills a layout from the job.
using LayoutBuilder = void (*)(AudioFile& job, FileLayout& out);

// A packer that copies from packed samples at hand in memory (frame f at
// samples + f × bytesPerFrame), for callers that hold them so (tests, benchmarks).
FramePacker packerOf(const uint8_t* samples, size_t bytesPerFrame);

// The whole file of a layout whose audioBytes packed sample bytes are at hand in memory, for
// callers that hold them so (a seed corpus, tests); empty for an empty (failed) layout.
std::vector<uint8_t> wholeImage(const FileLayout& layout, const uint8_t* samples);

// The sizes bext and iXML are written at: 0 unless both loudness and broadcast metadata are
// on; then the stored chunk's size, or for bext a new chunk when the source had none.
uint64_t bextChunkSize(const AudioFile& job);
uint64_t ixmlChunkSize(const AudioFile& job);

// Whether a carried chunk announced at this size is written at all: a stored chunk of its
// header alone carries nothing and is dropped, and stored chunks came out of 32-bit chunk
// sizes, so anything larger cannot be a chunk.
bool isWrittenChunkSize(uint64_t announced);

// Builds a chunk of a size isWrittenChunkSize accepts into out. False when the builder
// failed the job.
bool buildChunk(AudioFile& job, ChunkBuilder build, uint64_t announced, std::vector<uint8_t>& out);

// n bytes and the pad byte that follows an odd number of them.
uint64_t paddedSize(uint64_t n);
// Appends n bytes and, when n is odd, their pad byte.
void appendPadded(std::vector<uint8_t>& out, const uint8_t* data, size_t n);
// Appends the pad byte that follows n bytes, if they take one.
void appendPadFor(std::vector<uint8_t>& out, uint64_t n);

// RIFF and FORM keep the size of everything after their size field in 32 bits.
inline constexpr uint64_t kContainerSizeLimit = 0xFFFFFFFF;

struct LimitedSize {
    uint64_t audioBytes = 0;     // sample bytes after any cut, without their pad byte
    uint32_t framesRemoved = 0;  // frames cut to fit the limit
    uint64_t containerSize = 0;  // the container's size field
};

// Sizes of a container whose size field counts `leadingBytes` before the samples, the
// samples of `frames` frames of `bytesPerFrame` bytes with their pad byte, and
// `trailingBytes` of chunks after them (signature and metadata, pad bytes included). Over
// the limit the fewest whole frames are removed that bring the size within it. If the
// other chunks alone do not fit, every frame goes and containerSize stays over.
LimitedSize limitedSize(uint32_t frames, uint32_t bytesPerFrame, uint64_t leadingBytes,
                        uint64_t trailingBytes);

// Applies limitedSize to the job's output: on a cut it shortens dstFrames, logs, shows both
// durations in the row and sets "Output file truncated to 4GB limit. ". Touches no buffer.
LimitedSize fitToSizeLimit(AudioFile& job, uint64_t leadingBytes, uint64_t trailingBytes);

// The frame rate in a 32-bit header field: truncated, never rounded; 0 for a rate such a
// field cannot state, so that it is refused rather than converted out of range.
uint32_t frameRateField(double rate);

// Fills out with the layout build makes. Running out of memory fails the job; a failed job
// leaves out empty, never with half a header for a writer to save.
void buildLayout(AudioFile& job, FileLayout& out, LayoutBuilder build);

}  // namespace writers
}  // namespace quiramo
