/*
 * Checks the AIFF and AIFF-C writer against images built by hand. It covers the header chunk by
 * chunk, the ten-byte extended sample rate, the signature chunk after the samples, an ID3 chunk
 * carried over with a big-endian size, and the cut that keeps the FORM size within 32 bits. The
 * fixture's write() produces an output from a job, and AnalyseAIFC reads some outputs back to
 * prove the round trip. The limit tests call fitAiffToFormLimit and CreateDestBufferAIFC directly,
 * so sizes near 4 GiB are checked without any sample buffer.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "record/AudioFile.h"
#include "record/Catalogue.h"
#include "formats/AiffReader.h"
#include "formats/AiffWriter.h"
#include "formats/Bytes.h"
#include "formats/ReadOnlyFile.h"
#include "platform/Host.h"
#include "platform/Log.h"
#include "tests/formats/FormatTestSupport.h"
#include "tests/support/ImageParts.h"

namespace quiramo {
namespace {

using Bytes = std::vector<uint8_t>;
using test::textAt;

// The fixture is bound to CreateDestBufferAIFC as its writer.
class AiffWriterTest : public test::WriterTest<&CreateDestBufferAIFC> {
  protected:
    // A counting job bound for an AIFF or AIFF-C output: numbers big-endian, samples in
    // dataOrder.
    static std::unique_ptr<AudioFile> job(int type, uint32_t frames, uint32_t channels, uint32_t sampleBytes,
                                          int dataOrder, double rate = 44100.0) {
        auto j = test::countingJob("/tmp/take.aif", frames, channels, sampleBytes, rate);
        j->dstFileType = type;
        j->dstEndianessValues = kBigEndian;
        j->dstEndianessData = dataOrder;
        // The signature chunk carries this filter type, which the first test finds as a big-endian
        // 64-bit value 24 bytes into that chunk.
        j->filterType_1 = catalogue::kTypeQW;
        return j;
    }
};

// The images of the plain conversions, byte for byte up to the signature chunk.
TEST_F(AiffWriterTest, ImagesAreByteExact) {
    struct Case {
        const char* name;
        int type;
        uint32_t sampleBytes;
        int dataOrder;
        const char* compression;  // nullptr for AIFF
    };
    const Case cases[] = {
        {"AIFF 16-bit", catalogue::kFileAIFF, 2, kBigEndian, nullptr},
        {"AIFF-C 16-bit", catalogue::kFileAIFC, 2, kLittleEndian, "sowt"},
        {"AIFF-C hi-res", catalogue::kFileAIFC, 3, kBigEndian, "NONE"},
    };
    for (const auto& c : cases) {
        auto j = job(c.type, 3, 2, c.sampleBytes, c.dataOrder);
        const Bytes out = write(*j);
        ASSERT_EQ(j->error.load(), 0) << c.name;
        // Audio bytes are 3 frames × 2 channels × sample bytes, so 12 for 16-bit and 18 for
        // 24-bit. Both are even, so no pad byte follows the samples.
        const uint32_t a = 3 * 2 * c.sampleBytes;
        const bool aifc = c.compression != nullptr;

        Bytes header;
        bytes::appendText(header, "FORM");
        // FORM counts everything after its own size field. For AIFF that is 4 (type) + 26 (COMM) +
        // 16 (SSND header) + 66 (signature) = 112, and for AIFF-C it is 4 + 12 (FVER) + 32 (COMM)
        // + 16 + 66 = 130, each plus the audio.
        bytes::appendU32BE(header, a + (aifc ? 130 : 112));
        bytes::appendText(header, aifc ? "AIFC" : "AIFF");
        if (aifc) {
            bytes::appendText(header, "FVER");
            bytes::appendU32BE(header, 4);
            bytes::appendU32BE(header, 0xA2805140);
        }
        bytes::appendText(header, "COMM");
        // AIFF-C's COMM adds the four-character compression type and an empty name: 18 + 4 + 2 =
        // 24.
        bytes::appendU32BE(header, aifc ? 24 : 18);
        bytes::appendU16BE(header, 2);
        bytes::appendU32BE(header, 3);
        bytes::appendU16BE(header, static_cast<uint16_t>(c.sampleBytes * 8));
        // The ten-byte extended encoding of 44100 Hz, the same bytes as the first row of the rate
        // table in the next test.
        header.insert(header.end(), {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0});
        if (aifc) {
            bytes::appendText(header, c.compression);
            // The empty name is a zero length byte, followed by a pad byte that keeps the string's
            // size even.
            header.insert(header.end(), {0, 0});
        }
        bytes::appendText(header, "SSND");
        bytes::appendU32BE(header, a + 8);
        // SSND's offset and block size are both zero, so the samples follow at once.
        bytes::appendU32BE(header, 0);
        bytes::appendU32BE(header, 0);

        // 66 is the signature chunk: 8 bytes of id and size plus its 58-byte body.
        ASSERT_EQ(out.size(), header.size() + a + 66) << c.name;
        // The same total from fixed chunk sizes, independent of the header built above: 72 header
        // bytes for AIFF-C, 54 for AIFF.
        EXPECT_EQ(out.size(), (aifc ? 12u + 12 + 32 + 16 : 12u + 26 + 16) + a + 66) << c.name;
        EXPECT_EQ(Bytes(out.begin(), out.begin() + header.size()), header) << c.name;
        EXPECT_EQ(Bytes(out.begin() + header.size(), out.begin() + header.size() + a),
                  Bytes(j->dstAudioData.begin(), j->dstAudioData.end()))
            << c.name;
        // The signature chunk with its size big-endian.
        EXPECT_EQ(textAt(out, header.size() + a, 4), "QUER") << c.name;
        EXPECT_EQ(bytes::readU32BE(&out[header.size() + a + 4]), 58u) << c.name;
        EXPECT_EQ(bytes::readU64BE(&out[header.size() + a + 24]), catalogue::kTypeQW) << c.name;
        EXPECT_EQ(j->warning.load(), 0) << c.name;
    }
}

// Each rate is checked three ways: the bytes from encodeExtendedRate, the bytes the writer puts in
// COMM, and the rate AnalyseAIFC reads back.
TEST_F(AiffWriterTest, SixRatesAreWrittenByteForByteAndReadBackExactly) {
    struct Case {
        double rate;
        Bytes bytes;
    };
    const Case cases[] = {
        {44100.0, {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
        {48000.0, {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},
        {88200.0, {0x40, 0x12, 0x15, 0x88, 0x80, 0, 0, 0, 0, 0}},
        {96000.0, {0x40, 0x12, 0x17, 0x70, 0, 0, 0, 0, 0, 0}},
        {176400.0, {0x40, 0x10, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
        {192000.0, {0x40, 0x10, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        uint8_t encoded[10];
        encodeExtendedRate(c.rate, encoded);
        EXPECT_EQ(Bytes(encoded, encoded + 10), c.bytes) << c.rate;

        auto j = job(catalogue::kFileAIFF, 2, 2, 2, kBigEndian, c.rate);
        const Bytes out = write(*j);
        // In an AIFF header the rate starts at 28: FORM's 12 bytes, COMM's id and size, then 2
        // bytes of channels, 4 of frames and 2 of sample size.
        EXPECT_EQ(Bytes(out.begin() + 28, out.begin() + 38), c.bytes) << c.rate;
        AudioFile back("/tmp/back.aif", false, false);
        ReadOnlyFile file;
        file.openMemory(out.data(), out.size());
        AnalyseAIFC(back, file, true);
        EXPECT_EQ(back.error.load(), 0);
        // Exact double equality: the round trip must lose nothing.
        EXPECT_EQ(back.srcFrameRate, c.rate);
    }
}

// Any other rate is written as a normalised extended value: integer bit set, exact.
TEST_F(AiffWriterTest, OtherRatesAreNormalisedExtendedValues) {
    struct Case {
        double rate;
        Bytes bytes;  // empty: only the round trip is checked
    };
    // For example, 8000 has exponent 0x400B, which is 12 above the bias 0x3FFF. Its mantissa
    // 0xFA00…, read with the integer bit, is 1.953125, and 1.953125 × 4096 = 8000.
    const Case cases[] = {
        {22050.0, {0x40, 0x0D, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
        {8000.0, {0x40, 0x0B, 0xFA, 0x00, 0, 0, 0, 0, 0, 0}},
        {1.0, {0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}},
        {0.0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {32000.0, {}},
        {44100.5, {}},
        {352800.0, {}},
        {11025.125, {}},
    };
    for (const auto& c : cases) {
        uint8_t encoded[10];
        encodeExtendedRate(c.rate, encoded);
        if (!c.bytes.empty()) {
            EXPECT_EQ(Bytes(encoded, encoded + 10), c.bytes) << c.rate;
        }
        // Zero is ten zero bytes, the one value without the integer bit.
        if (c.rate != 0.0) {
            // The top bit of the first mantissa byte is the explicit integer bit, and every
            // non-zero rate must be written with it set.
            EXPECT_EQ(encoded[2] & 0x80, 0x80) << c.rate;
        }
        EXPECT_EQ(decodeExtendedRate(encoded), c.rate) << c.rate;
    }
}

// An ID3 chunk read from a WAV file (little-endian size) goes into an AIFF output with a
// big-endian size, its body unchanged and followed by a pad byte when odd; bext and iXML
// are never written to AIFF, whatever the settings.
TEST_F(AiffWriterTest, CarriesOnlyID3WithABigEndianSizeAndItsPadByte) {
    for (int type : {catalogue::kFileAIFF, catalogue::kFileAIFC}) {
        auto j = job(type, 5, 1, 3, kBigEndian);  // 15 bytes of audio: odd, padded
        // 13 bytes, odd, so this chunk needs a pad byte as well.
        Bytes id3Body = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 2, 'a', 'b', 'c'};
        j->srcID3ChunkData.clear();
        bytes::appendText(j->srcID3ChunkData, "ID3 ");
        // The source chunk keeps a little-endian size, as read from a WAV file; the writer must
        // turn it big-endian.
        bytes::appendU32LE(j->srcID3ChunkData, static_cast<uint32_t>(id3Body.size()));
        j->srcID3ChunkData.insert(j->srcID3ChunkData.end(), id3Body.begin(), id3Body.end());
        // bext and iXML are offered and their settings are on, yet the size checks below prove
        // neither reaches the output.
        j->srcBextChunkData.assign(620, 'b');
        j->srcIXMLChunkData.assign(20, 'i');
        j->calculateDstR128 = j->dstBwfMetadata = true;
        j->srcEndianessValues = kLittleEndian;

        const Bytes out = write(*j);
        ASSERT_EQ(j->error.load(), 0);
        // Where the samples start, using the header sizes of the first test.
        const size_t audioAt = type == catalogue::kFileAIFC ? 12 + 12 + 32 + 16 : 12 + 26 + 16;
        // The ID3 chunk follows the 15 audio bytes, their pad byte and the 66-byte signature
        // chunk.
        const size_t id3At = audioAt + 15 + 1 + 66;
        ASSERT_EQ(out.size(), id3At + 8 + id3Body.size() + 1);
        EXPECT_EQ(out[audioAt + 15], 0);  // the audio's pad byte
        EXPECT_EQ(textAt(out, audioAt + 16, 4), "QUER");
        EXPECT_EQ(textAt(out, id3At, 4), "ID3 ");
        EXPECT_EQ(bytes::readU32BE(&out[id3At + 4]), id3Body.size());
        EXPECT_EQ(Bytes(out.begin() + id3At + 8, out.end() - 1), id3Body);
        EXPECT_EQ(out.back(), 0);
        EXPECT_EQ(bytes::readU32BE(&out[4]) + 8ull, out.size());
        const uint32_t a = 15;
        // 15 audio + 1 pad + 13 ID3 body + 1 pad + 8 ID3 header + the fixed 112 or 130.
        EXPECT_EQ(bytes::readU32BE(&out[4]), a + 1 + 13 + 1 + 8 + (type == catalogue::kFileAIFC ? 130 : 112));

        // The reader takes the output back whole: samples, ID3 and signature.
        AudioFile back("/tmp/back.aif", false, false);
        back.warnPreprocess = false;
        ReadOnlyFile file;
        file.openMemory(out.data(), out.size());
        AnalyseAIFC(back, file, false);
        EXPECT_EQ(back.error.load(), 0);
        EXPECT_EQ(test::locatedSamples(back, out), Bytes(j->dstAudioData.begin(), j->dstAudioData.end()));
        // The reader keeps the chunk's 8-byte id and size in front of the body.
        EXPECT_EQ(Bytes(back.srcID3ChunkData.begin() + 8, back.srcID3ChunkData.end()), id3Body);
        EXPECT_NE(back.warning_1 & ~uint64_t{1}, 0u);
    }
}

// A header-only ID3 chunk carries nothing and is dropped.
TEST_F(AiffWriterTest, HeaderOnlyID3IsDropped) {
    auto j = job(catalogue::kFileAIFF, 2, 2, 2, kBigEndian);
    bytes::appendText(j->srcID3ChunkData, "ID3 ");
    bytes::appendU32LE(j->srcID3ChunkData, 0);
    const Bytes out = write(*j);
    // The 54-byte header is followed by 8 audio bytes (2 frames × 2 channels × 2 bytes) and the
    // signature chunk, with no ID3 chunk after it.
    EXPECT_EQ(out.size(), 12u + 26 + 16 + 8 + 66);
}

// ---- The 4 GB limit, worked out without the 4 GB ------------------------------------------

TEST_F(AiffWriterTest, FormSizeIsCutToTheLimitLikeRiff) {
    struct Case {
        int type;
        uint32_t frames, channels, sampleBytes;
        uint64_t trailing;
    };
    // The trailing bytes are what follows the samples inside FORM: the 66-byte signature chunk,
    // plus 14 in one row for an ID3 chunk and its pad.
    const Case cases[] = {
        {catalogue::kFileAIFF, 1073741824, 2, 2, 66},  // 4 GiB of 16-bit stereo
        {catalogue::kFileAIFC, 1073741824, 2, 2, 66},
        {catalogue::kFileAIFF, 715827882, 2, 3, 66 + 14},  // 24-bit, with an odd ID3 chunk and its pad
        {catalogue::kFileAIFC, 1431655765, 1, 3, 66},      // mono 24-bit: odd sizes
        {catalogue::kFileAIFF, 1000, 2, 2, 66},            // fits
    };
    for (const auto& c : cases) {
        AudioFile j("/tmp/long.aif", false, false);
        j.dstFileType = c.type;
        j.srcFrames = j.dstFrames = c.frames;
        j.srcFrameRate = j.dstFrameRate = 96000.0;
        j.dstChannelsData = c.channels;
        j.dstSampleBytes = c.sampleBytes;
        // May lower j.dstFrames; returns the resulting FORM size and how many frames it removed.
        const writers::LimitedSize s = fitAiffToFormLimit(j, c.trailing);
        // The FORM size worked out from its parts, independently of the writer.
        const uint64_t fixed = (c.type == catalogue::kFileAIFC ? 130 : 112) - 66 + c.trailing;
        const uint64_t bpf = uint64_t{c.channels} * c.sampleBytes;
        // For the first row, at most 0xFFFFFFFF − 112 bytes of audio leaves 1073741795 four-byte
        // frames and a FORM of 4294967292. That removes 29 frames; one frame more would give
        // 4294967296.
        const auto form = [&](uint64_t frames) { return frames * bpf + (frames * bpf & 1) + fixed; };
        EXPECT_EQ(s.containerSize, form(j.dstFrames)) << c.frames;
        EXPECT_LE(s.containerSize, 0xFFFFFFFFu) << c.frames;
        EXPECT_EQ(j.dstFrames + s.framesRemoved, c.frames);
        if (s.framesRemoved) {
            // The cut must be the smallest: a single frame more must break the limit.
            EXPECT_GT(form(j.dstFrames + 1), 0xFFFFFFFFu) << "not the fewest frames: " << c.frames;
            EXPECT_EQ(j.warning.load(), kWarningTruncated4GB);
            // After a cut the duration column is filled in, not left as "--".
            EXPECT_NE(j.text(Column::duration), "--");
        } else {
            EXPECT_EQ(form(c.frames), s.containerSize);
            EXPECT_LE(form(c.frames), 0xFFFFFFFFu);
            EXPECT_EQ(j.warning.load(), 0);
        }
    }
}

// The layout is written with its samples packed in between, so its parts must add up to the
// sizes its header states, also where the limit cuts the output (no sample is needed for it).
TEST_F(AiffWriterTest, LayoutAddsUpToItsHeaderAtAndBeyondTheLimit) {
    struct Case {
        int type;
        uint32_t frames, channels, sampleBytes;
    };
    // The rows are AIFF 24-bit stereo over the limit, a mono AIFF-C whose audio alone is
    // 0xFFFFFFFF bytes, and a 3003-byte AIFF-C whose odd size shows the pad byte.
    for (const Case& c :
         {Case{catalogue::kFileAIFF, 715827982, 2, 3}, Case{catalogue::kFileAIFC, 1431655765, 1, 3},
          Case{catalogue::kFileAIFC, 1001, 1, 3}}) {
        AudioFile j("/tmp/long.aif", false, false);
        j.dstFileType = c.type;
        j.dstEndianessValues = j.dstEndianessData = kBigEndian;
        j.srcFrames = j.dstFrames = c.frames;
        j.srcFrameRate = j.dstFrameRate = 96000.0;
        j.dstChannels_2 = j.dstChannelsData = c.channels;
        j.dstSampleBytes = c.sampleBytes;
        j.dstSampleBits = 8 * c.sampleBytes;
        j.filterType_2 = catalogue::kTypeNO;
        writers::FileLayout layout;
        // Builds only the head, the audio size and the tail; the samples are never packed.
        CreateDestBufferAIFC(j, layout);
        ASSERT_EQ(j.error.load(), 0) << c.frames;
        const uint64_t total = layout.head.size() + layout.audioBytes + layout.tail.size();
        // FORM's size plus its own 8 bytes must equal the head, the samples and the tail together.
        EXPECT_EQ(bytes::readU32BE(&layout.head[4]) + 8ull, total) << c.frames;
        EXPECT_LE(total - 8, writers::kContainerSizeLimit) << c.frames;
        // COMM's frame count and SSND's size (offset and blockSize included) end the head.
        const size_t ssnd = layout.head.size() - 16;
        EXPECT_EQ(textAt(layout.head, ssnd, 4), "SSND");
        EXPECT_EQ(bytes::readU32BE(&layout.head[ssnd + 4]), layout.audioBytes + 8) << c.frames;
        EXPECT_EQ(layout.audioBytes, uint64_t{j.dstFrames} * c.channels * c.sampleBytes) << c.frames;
        // COMM follows FORM's 12 bytes, and in AIFF-C it also follows FVER's 12.
        const size_t comm = c.type == catalogue::kFileAIFC ? 24 : 12;
        EXPECT_EQ(textAt(layout.head, comm, 4), "COMM");
        // COMM's id, size and 2-byte channel count put the frame count 10 bytes in, and it must
        // match the frames left after any cut.
        EXPECT_EQ(bytes::readU32BE(&layout.head[comm + 10]), j.dstFrames) << c.frames;
        // When the audio size is odd the tail opens with its pad byte, so the signature chunk
        // starts at 1 instead of 0.
        const size_t pad = layout.audioBytes & 1;
        EXPECT_EQ(textAt(layout.tail, pad, 4), "QUER") << c.frames;
    }
}

}  // namespace
}  // namespace quiramo
