/*
 * Tests for AnalyseWAV, which walks a RIFF/WAVE image chunk by chunk. It checks the fmt chunk and
 * locates the data chunk's samples without copying them. It keeps whole copies of the bext, iXML
 * and ID3 chunks and decodes a QUER chunk into prior-conversion bits. Most tests build an image in
 * memory with WavBuilder and read it through test::readImage, which returns the job and the
 * captured log. test::locatedSamples then pulls the samples from the range the reader recorded.
 * Each run is either header-only, as the analysis pass uses it, or full. Failures set a bit in
 * job.error and log one ERROR line, and soft problems only log warnings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "record/AudioFile.h"
#include "formats/Bytes.h"
#include "formats/ReadOnlyFile.h"
#include "formats/WavReader.h"
#include "platform/Log.h"
#include "tests/formats/FormatTestSupport.h"
#include "tests/support/ImageParts.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/WavBuilder.h"

namespace quiramo {
namespace {

using test::ramp;
using test::signatureBody;
using test::WavBuilder;

using Read = test::ImageRead;

// Header-only by default, the mode the analysis pass uses.
Read readImage(const std::vector<uint8_t>& image, bool headerOnly = true) {
    return test::readImage(&AnalyseWAV, "/in/memory.wav", image, headerOnly);
}

// Two 16-bit channels make a 4-byte frame, so the four-byte oneFrame below is exactly one frame.
WavBuilder stereo16() {
    WavBuilder b;
    b.pcm(2, 44100, 16);
    return b;
}

// image builds the bytes lazily so each case can be read twice, once per mode. line must appear
// somewhere in the captured log.
struct FailureCase {
    const char* name;
    std::function<std::vector<uint8_t>()> image;
    int error;
    const char* line;  // logged
};

TEST(WavReader, EveryFailureSetsItsBitAndLogsItsLine) {
    const std::vector<uint8_t> oneFrame = {1, 2, 3, 4};
    // In chunk(id, body, pad, size) the third argument adds the pad byte and the fourth overrides
    // the size written in the header. "size near 4 GB" and "data overruns before fmt" declare more
    // bytes than follow, but only a data chunk may overrun. Doing so before fmt still leaves no
    // fmt chunk found.
    const FailureCase cases[] = {
        {"not RIFF", [&] { return WavBuilder().riffId("RIFX").pcm(2, 44100, 16).data(oneFrame).bytes(); },
         kErrorHeader, "<ERROR> Unexpected chunk ID: RIFX"},
        {"empty file", [] { return std::vector<uint8_t>(); }, kErrorHeader,
         "<ERROR> Unexpected chunk ID:     "},
        {"not WAVE", [&] { return WavBuilder().formType("AIFF").pcm(2, 44100, 16).data(oneFrame).bytes(); },
         kErrorHeader, "<ERROR> format = file_unknown"},
        {"second fmt", [&] { return stereo16().data(oneFrame).pcm(2, 44100, 16).bytes(); }, kErrorHeader,
         "<ERROR> There can only be one FMT chunk"},
        {"second data", [&] { return stereo16().data(oneFrame).data(oneFrame).bytes(); }, kErrorHeader,
         "<ERROR> There can only be one DATA chunk"},
        {"second QUER",
         [&] {
             return stereo16()
                 .data(oneFrame)
                 .chunk("QUER", signatureBody(1, 1))
                 .chunk("QUER", signatureBody(1, 1))
                 .bytes();
         },
         kErrorHeader, "<ERROR> There can only be one QUER chunk"},
        {"second bext",
         [&] { return stereo16().data(oneFrame).chunk("bext", {1}).chunk("bext", {2}).bytes(); },
         kErrorHeader, "<ERROR> There can only be one BEXT chunk"},
        {"second iXML",
         [&] { return stereo16().data(oneFrame).chunk("iXML", {1}).chunk("iXML", {2}).bytes(); },
         kErrorHeader, "<ERROR> There can only be one iXML chunk"},
        {"second ID3",
         [&] { return stereo16().data(oneFrame).chunk("ID3 ", {1}).chunk("ID3 ", {2}).bytes(); },
         kErrorHeader, "<ERROR> There can only be one ID3v2 chunk"},
        // Only a data chunk may run past the end (a streaming recorder's), and only when
        // nothing needed lies beyond where it ends the file.
        {"data overruns before fmt",
         [&] {
             return WavBuilder()
                 .chunk("data", oneFrame, true, 1000)
                 .fmt(WavBuilder::fmtBody(2, 44100, 16))
                 .bytes();
         },
         kErrorHeader, "<ERROR> This file is missing a fmt chunk"},
        {"size near 4 GB",
         [&] {
             return stereo16().chunk("LIST", {1, 2}, true, 0xFFFFFFFF).bytes();
         },
         kErrorHeader, "<ERROR> Chunk length overruns the file length"},
        {"fmt of 14 bytes",
         [&] {
             auto body = WavBuilder::fmtBody(2, 44100, 16);
             body.resize(14);
             return WavBuilder().fmt(body).data(oneFrame).bytes();
         },
         kErrorHeader, "<ERROR> Unexpected ckDataSize: 14"},
        {"fmt of 20 bytes",
         [&] {
             auto body = WavBuilder::fmtBody18(2, 44100, 16);
             body.resize(20);
             return WavBuilder().fmt(body).data(oneFrame).bytes();
         },
         kErrorHeader, "<ERROR> Unexpected ckDataSize: 20"},
        {"ADPCM samples",
         [&] { return WavBuilder().fmt(WavBuilder::fmtBody(2, 44100, 4, 2)).data(oneFrame).bytes(); },
         kErrorCompression, "<ERROR> Unexpected wFormatTag: 2 (hex) 2 (dec), ckDataSize: 10 (hex) 16 (dec)"},
        {"extensible in 18 bytes",
         [&] {
             auto body = WavBuilder::fmtBody18(2, 44100, 16);
             bytes::writeU16LE(body.data(), 0xFFFE);
             return WavBuilder().fmt(body).data(oneFrame).bytes();
         },
         kErrorCompression,
         "<ERROR> Unexpected wFormatTag: fffe (hex) 65534 (dec), ckDataSize: 12 (hex) 18 (dec)"},
        {"cbSize 2 in 18 bytes",
         [&] { return WavBuilder().fmt(WavBuilder::fmtBody18(2, 44100, 16, 2)).data(oneFrame).bytes(); },
         kErrorHeader, "<ERROR> Unexpected cbSize: 2"},
        {"cbSize 10 in 40 bytes",
         [&] {
             return WavBuilder()
                 .fmt(WavBuilder::fmtBody40(2, 44100, 16, 16, 3, 1, 10))
                 .data(oneFrame)
                 .bytes();
         },
         kErrorHeader, "<ERROR> Unexpected cbSize: 10"},
        {"extensible ADPCM",
         [&] { return WavBuilder().fmt(WavBuilder::fmtBody40(2, 44100, 4, 4, 3, 2)).data(oneFrame).bytes(); },
         kErrorCompression, "<ERROR> Extensible file format (2) is non-PCM"},
        {"no valid bits",
         [&] { return WavBuilder().fmt(WavBuilder::fmtBody40(2, 44100, 16, 0, 3)).data(oneFrame).bytes(); },
         kErrorHeader, "<ERROR> Unexpected wValidBitsPerSample: 0"},
        {"valid bits beyond container",
         [&] { return WavBuilder().fmt(WavBuilder::fmtBody40(2, 44100, 16, 24, 3)).data(oneFrame).bytes(); },
         kErrorHeader, "<ERROR> Unexpected wValidBitsPerSample: 24"},
        {"no data chunk", [&] { return stereo16().chunk("LIST", ramp(20)).bytes(); }, kErrorHeader,
         "<ERROR> This file is missing a data chunk"},
        {"nothing after the header", [] { return WavBuilder().bytes(); }, kErrorHeader,
         "<ERROR> This file is missing a data chunk"},
        {"20 bytes", [] { return WavBuilder().raw(ramp(8)).bytes(); }, kErrorHeader,
         "<ERROR> This file is missing a data chunk"},
        {"data without fmt", [&] { return WavBuilder().data(oneFrame).bytes(); }, kErrorHeader,
         "<ERROR> This file is missing a fmt chunk"},
        {"no channels", [&] { return WavBuilder().pcm(0, 44100, 16).data(oneFrame).bytes(); }, kErrorHeader,
         "<ERROR> Unexpected nChannels: 0"},
        {"no bits", [&] { return WavBuilder().pcm(2, 44100, 0).data(oneFrame).bytes(); }, kErrorHeader,
         "<ERROR> Unexpected wBitsPerSample: 0"},
        {"unknown Enhancement 1",
         [&] { return stereo16().data(oneFrame).chunk("QUER", signatureBody(3, 1)).bytes(); }, kErrorHeader,
         "<ERROR> Unexpected metadata filter index"},
        {"unknown Enhancement 2",
         [&] { return stereo16().data(oneFrame).chunk("QUER", signatureBody(2, uint64_t{1} << 60)).bytes(); },
         kErrorHeader, "<ERROR> Unexpected metadata_2 filter index"},
        {"short QUER", [&] { return stereo16().data(oneFrame).chunk("QUER", ramp(10)).bytes(); },
         kErrorHeader, "<ERROR> Unexpected QUER chunk length: 18"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each failure must give the same error bit and log line in both modes, so the analysis
        // pass never accepts what the full pass rejects.
        for (bool headerOnly : {true, false}) {
            const Read r = readImage(c.image(), headerOnly);
            EXPECT_EQ(r.job->error, c.error);
            EXPECT_TRUE(r.has(c.line))
                << "missing line: " << c.line << " in " << testing::PrintToString(r.log);
            // A failure after the samples were located leaves the range for the pass to ignore.
            if (headerOnly) {
                // In header-only mode nothing is located, even when the failure comes late, so the
                // flag stays false.
                EXPECT_FALSE(r.job->srcAudioInFile);
            }
        }
    }
}

TEST(WavReader, PlainStereoFileGivesItsParametersAndSamples) {
    const auto samples = ramp(4 * 10);
    const auto image = stereo16().data(samples).bytes();

    const Read header = readImage(image, true);
    const AudioFile& h = *header.job;
    EXPECT_EQ(h.error, 0);
    EXPECT_EQ(h.srcFileType, 2);
    EXPECT_EQ(h.srcEndianessValues, kLittleEndian);
    EXPECT_EQ(h.srcEndianessData, kLittleEndian);
    EXPECT_EQ(h.srcChannels, 2u);
    EXPECT_EQ(h.srcFrameRate, 44100.0);
    EXPECT_EQ(h.srcSampleBits, 16u);
    EXPECT_EQ(h.srcSampleBytes, 2u);
    // 40 bytes of data over 4-byte frames gives 10 frames.
    EXPECT_EQ(h.srcFrames, 10u);
    EXPECT_EQ(h.discardBytes, 0u);
    // A header-only read leaves the sample range unset; only the full read below locates it.
    EXPECT_FALSE(h.srcAudioInFile);

    const Read full = readImage(image, false);
    ASSERT_EQ(full.job->error, 0);
    EXPECT_EQ(test::locatedSamples(*full.job, image), samples);
}

TEST(WavReader, HeaderOnlyLeavesEarlierSamplesAlone) {
    AudioFile job("/in/memory.wav", false, false);
    // A buffer held from an earlier pass must survive a header-only read untouched, in both size
    // and contents.
    ASSERT_TRUE(job.srcAudioData.allocate(3));
    job.srcAudioData[0] = 0xAB;
    const auto image = stereo16().data(ramp(400)).bytes();
    ReadOnlyFile file;
    file.openMemory(image.data(), image.size());
    AnalyseWAV(job, file, true);
    EXPECT_EQ(job.error, 0);
    ASSERT_EQ(job.srcAudioData.size(), 3u);
    EXPECT_EQ(job.srcAudioData[0], 0xAB);
}

TEST(WavReader, OddChunksAndPadBytes) {
    const auto samples = ramp(8);
    // An odd chunk with its pad byte before data: skipped, warned about in the log only.
    const auto paddedImage = stereo16().chunk("junk", ramp(5)).data(samples).bytes();
    const Read padded = readImage(paddedImage, false);
    EXPECT_EQ(padded.job->error, 0);
    EXPECT_EQ(padded.job->warning, 0);
    EXPECT_EQ(padded.job->srcFrames, 2u);
    // Discarded bytes count the 8-byte header and the 5 body bytes but not the pad byte, giving 13
    // rather than 14.
    EXPECT_EQ(padded.job->discardBytes, 8u + 5u);
    EXPECT_TRUE(padded.has("<WARNING> Chunk has an odd number of bytes"));
    EXPECT_EQ(test::locatedSamples(*padded.job, paddedImage), samples);

    // An odd chunk that ends the file needs no pad byte.
    const Read last = readImage(stereo16().data(samples).chunk("junk", ramp(3), false).bytes(), false);
    EXPECT_EQ(last.job->error, 0);
    // The last chunk is odd with no pad byte, which is allowed at the end of the file and draws no
    // odd-size warning.
    EXPECT_EQ(last.job->discardBytes, 8u + 3u);
    EXPECT_FALSE(last.has("<WARNING> Chunk has an odd number of bytes"));

    // An odd data chunk (mono 8-bit, 3 frames) followed by its pad byte and more chunks.
    const Read oddData =
        readImage(WavBuilder().pcm(1, 44100, 8).data(ramp(3)).chunk("bext", ramp(4)).bytes(), false);
    EXPECT_EQ(oddData.job->error, 0);
    EXPECT_EQ(oddData.job->srcFrames, 3u);
    // The 3-byte data chunk is followed by its pad byte, and the bext copy is its 8-byte header
    // plus 4 body bytes, so the pad was stepped over correctly.
    EXPECT_EQ(oddData.job->srcBextChunkData.size(), 12u);
}

// fmt may come after data, and the reader still finds both. 48 kHz 24-bit stereo makes 6-byte
// frames, so 12 bytes give 2 frames.
TEST(WavReader, ChunksStandInAnyOrderAndUnknownOnesAreCounted) {
    const auto samples = ramp(12);
    const auto image = WavBuilder()
                           .chunk("LIST", ramp(10))
                           .data(samples)
                           .chunk("fact", ramp(4))
                           .fmt(WavBuilder::fmtBody(2, 48000, 24))
                           .chunk("PAD ", ramp(7))
                           .bytes();
    const Read r = readImage(image, false);
    EXPECT_EQ(r.job->error, 0);
    EXPECT_EQ(r.job->srcFrameRate, 48000.0);
    EXPECT_EQ(r.job->srcSampleBytes, 3u);
    EXPECT_EQ(r.job->srcFrames, 2u);
    // Each unknown chunk counts its 8-byte header plus body: LIST 18, fact 12 and PAD 15.
    EXPECT_EQ(r.job->discardBytes, (8u + 10u) + (8u + 4u) + (8u + 7u));
    EXPECT_EQ(test::locatedSamples(*r.job, image), samples);
}

TEST(WavReader, DataNotAWholeNumberOfFramesIsCutWithAWarning) {
    const auto samples = ramp(1001);
    const auto image = stereo16().data(samples).bytes();
    const Read r = readImage(image, false);
    EXPECT_EQ(r.job->error, 0);
    // 1001 bytes over 4-byte frames gives 250 whole frames. The 1000 bytes they fill are located
    // and the stray byte is dropped.
    EXPECT_EQ(r.job->srcFrames, 250u);
    EXPECT_TRUE(r.has("<WARNING> Discrepancy in audio data length between fmt and data"));
    EXPECT_TRUE(r.has("<Info>  Audio data is 1000 bytes"));
    const auto located = test::locatedSamples(*r.job, image);
    ASSERT_EQ(located.size(), 1000u);
    EXPECT_TRUE(std::equal(samples.begin(), samples.begin() + 1000, located.begin()));
}

// A streaming recorder writes its samples before it knows how many there will be, and often
// never goes back to the header; a recorder that stopped dead leaves the same. The samples
// that are there are read, with the discrepancy warning.
TEST(WavReader, ADataChunkRunningPastTheEndIsReadToTheEnd) {
    // 1003 bytes: 250 four-byte frames plus 3 stray bytes that are cut as in the test above.
    const auto samples = ramp(4 * 250 + 3);  // 250 frames and a stray part of one
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
    };
    // The declared sizes 0xFFFFFFFF and 40000 both exceed the 1003 bytes present. Neither a RIFF
    // size that also overruns nor a chunk before data changes the outcome.
    const Case cases[] = {
        {"streamed, size 0xFFFFFFFF", stereo16().chunk("data", samples, false, 0xFFFFFFFF).bytes()},
        {"cut short", stereo16().chunk("data", samples, false, 40000).bytes()},
        {"streamed, RIFF size 0xFFFFFFFF too",
         stereo16().riffSize(0xFFFFFFFF).chunk("data", samples, false, 0xFFFFFFFF).bytes()},
        {"after other chunks",
         stereo16().chunk("LIST", ramp(6)).chunk("data", samples, false, 0xFFFFFFFF).bytes()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Read r = readImage(c.image, false);
        EXPECT_EQ(r.job->error, 0);
        // The overrun is reported only as log warnings: the job's warning field stays 0 and no
        // error bit is set.
        EXPECT_EQ(r.job->warning, 0);
        EXPECT_EQ(r.job->srcFrames, 250u);
        EXPECT_TRUE(r.has(
            "<WARNING> Chunk length overruns the file length: it holds 1003 bytes to the end of the file"));
        EXPECT_TRUE(r.has("<WARNING> Discrepancy in audio data length between fmt and data"));
        EXPECT_FALSE(r.has("<ERROR> Chunk length overruns the file length"));
        const auto located = test::locatedSamples(*r.job, c.image);
        ASSERT_EQ(located.size(), 1000u);
        EXPECT_TRUE(std::equal(samples.begin(), samples.begin() + 1000, located.begin()));
    }
}

// srcSampleBits is the fmt's valid-bit count when an extensible fmt narrows it, as with 20 in 24.
// srcSampleBytes is the container width, so 12-bit PCM takes 2 bytes. The 24-in-32 case reports 32
// bits because the left-justified samples are read at full width. The 64-bit float case shows the
// reader itself accepts it.
TEST(WavReader, SampleWidthsAndFmtShapes) {
    struct Case {
        const char* name;
        std::vector<uint8_t> fmt;
        unsigned channels, bits, bytes;
        const char* line;  // logged, or nullptr
        bool floatingPoint = false;
    };
    const Case cases[] = {
        {"24-bit PCM", WavBuilder::fmtBody(2, 96000, 24), 2, 24, 3, nullptr},
        {"32-bit PCM", WavBuilder::fmtBody(2, 96000, 32), 2, 32, 4, nullptr},
        {"32-bit float", WavBuilder::fmtBody(2, 48000, 32, 3), 2, 32, 4,
         "<Info>  wFormatTag is 3 (WAVE_FORMAT_IEEE_FLOAT)", true},
        {"64-bit float, for the analysis to refuse", WavBuilder::fmtBody(2, 48000, 64, 3), 2, 64, 8, nullptr,
         true},
        {"32-bit float, 18 bytes",
         [] {
             auto body = WavBuilder::fmtBody18(2, 44100, 32);
             bytes::writeU16LE(body.data(), 3);
             return body;
         }(),
         2, 32, 4, "<Info>  cbSize = 0 (hex) 0 (dec)", true},
        {"extensible float", WavBuilder::fmtBody40(2, 44100, 32, 32, 3, 3), 2, 32, 4,
         "<Info>  Extensible file format (3) is IEEE floating point", true},
        {"12-bit PCM", WavBuilder::fmtBody(2, 44100, 12), 2, 12, 2, nullptr},
        {"18 bytes, cbSize 0", WavBuilder::fmtBody18(2, 44100, 16), 2, 16, 2,
         "<Info>  cbSize = 0 (hex) 0 (dec)"},
        {"extensible 24 in 24", WavBuilder::fmtBody40(2, 44100, 24, 24, 3), 2, 24, 3,
         "<Info>  Extensible file format (1) is PCM"},
        {"extensible 20 in 24", WavBuilder::fmtBody40(2, 44100, 24, 20, 3), 2, 20, 3,
         "<Info>  Valid sample bits = 14 (hex) 20 (dec)"},
        {"40 bytes, tag 1, cbSize 0", WavBuilder::fmtBody40(2, 44100, 16, 0, 0, 0, 0, 1), 2, 16, 2,
         "<Info>  wFormatTag is 1 (WAVE_FORMAT_PCM)"},
        {"40 bytes, tag 1, cbSize 22", WavBuilder::fmtBody40(2, 44100, 24, 24, 3, 1, 22, 1), 2, 24, 3,
         "<Info>  Extensible file format (1) is PCM"},
        {"six channels, mask 0x3F", WavBuilder::fmtBody40(6, 48000, 24, 24, 0x3F), 6, 24, 3,
         "<ERROR> Channel mask should be 3"},
        // Padded containers hold their samples left-justified: read at the container's
        // width they keep their values.
        {"extensible 24 in 32", WavBuilder::fmtBody40(2, 44100, 32, 24, 3), 2, 32, 4,
         "<WARNING> Valid sample bits (24) do not fill the 32-bit container"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Five frames of data per case: for example six 24-bit channels give 18-byte frames and 90
        // audio bytes.
        const uint32_t frameBytes = c.channels * c.bytes;
        const Read r = readImage(WavBuilder().fmt(c.fmt).data(ramp(frameBytes * 5)).bytes(), false);
        EXPECT_EQ(r.job->error, 0);
        EXPECT_EQ(r.job->srcChannels, c.channels);
        EXPECT_EQ(r.job->srcSampleBits, c.bits);
        EXPECT_EQ(r.job->srcSampleBytes, c.bytes);
        EXPECT_EQ(r.job->srcSampleFloat, c.floatingPoint);
        EXPECT_EQ(r.job->srcFrames, 5u);
        EXPECT_EQ(r.job->srcAudioBytes, frameBytes * 5u);
        if (c.line) {
            EXPECT_TRUE(r.has(c.line)) << "missing line: " << c.line;
        }
    }
}

// Each copy holds the chunk's 8-byte header and its body exactly: 603 body bytes for bext, with
// the pad byte after it left out.
TEST(WavReader, MetadataChunksAreKeptWholeAndOnlyOnce) {
    const auto bext = ramp(603);  // odd: the pad byte is not part of the copy
    const auto ixml = ramp(20);
    const auto id3 = ramp(9);
    const auto image =
        stereo16().data(ramp(4)).chunk("bext", bext).chunk("iXML", ixml).chunk("ID3 ", id3).bytes();

    const Read r = readImage(image);
    ASSERT_EQ(r.job->error, 0);
    auto whole = [](const char* id, const std::vector<uint8_t>& body) {
        std::vector<uint8_t> c;
        bytes::appendText(c, id);
        bytes::appendU32LE(c, static_cast<uint32_t>(body.size()));
        c.insert(c.end(), body.begin(), body.end());
        return c;
    };
    EXPECT_EQ(r.job->srcBextChunkData, whole("bext", bext));
    EXPECT_EQ(r.job->srcIXMLChunkData, whole("iXML", ixml));
    EXPECT_EQ(r.job->srcID3ChunkData, whole("ID3 ", id3));

    // A second pass keeps what the first stored.
    AudioFile job("/in/memory.wav", false, false);
    // A non-empty copy from an earlier pass is not overwritten. An empty one, like iXML here, is
    // filled.
    job.srcBextChunkData = {1, 2, 3};
    ReadOnlyFile file;
    file.openMemory(image.data(), image.size());
    AnalyseWAV(job, file, false);
    EXPECT_EQ(job.error, 0);
    EXPECT_EQ(job.srcBextChunkData, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(job.srcIXMLChunkData, whole("iXML", ixml));
}

// Enhancement 1 value 2 sets bit 1 and Enhancement 2 value 1 sets bit 0, as in the layout tests of
// the signature chunk.
TEST(WavReader, SignatureChunkSetsPriorConversionBits) {
    const Read r =
        readImage(stereo16().data(ramp(4)).chunk("QUER", signatureBody(uint64_t{1} << 1, 1)).bytes());
    EXPECT_EQ(r.job->error, 0);
    EXPECT_EQ(r.job->warning_1, uint64_t{1} << 1);
    EXPECT_EQ(r.job->warning_2, 1u);
}

TEST(WavReader, GoodFileLogsEveryStep) {
    const auto image = stereo16().chunk("LIST", ramp(5)).data(ramp(8)).bytes();
    // The RIFF size of 58 is 4 for the form type plus fmt 24, LIST 14 (8 + 5 + pad) and data 16.
    // The remaining counts fall 30, 16, 0 as each chunk is passed. The 13 unknown bytes exclude
    // the pad, and 176400 is 44100 frames of 4 bytes.
    const std::vector<std::string> expected = {
        "<Info> Analysing RIFF chunk",
        "<Info>  ckID = RIFF",
        "<Info>  ckDataSize = 3a (hex) 58 (dec)",
        "<Info>  format = WAV",
        "<Info>  RIFF chunk is good",
        "<Info> Eumerating remaining chunks",
        "<Info>  ckID = fmt ",
        "<Info>  ckDataSize = 10 (hex) 16 (dec)",
        "<Info>  30 bytes remaining",
        "<Info>  ckID = LIST",
        "<Info>  Discarding chunk",
        "<Info>  ckDataSize = 5 (hex) 5 (dec)",
        "<WARNING> Chunk has an odd number of bytes",
        "<Info>  16 bytes remaining",
        "<Info>  ckID = data",
        "<Info>  ckDataSize = 8 (hex) 8 (dec)",
        "<Info>  0 bytes remaining",
        "<Info>  Bytes from unknown chunks = d (hex) 13 (dec)",
        "<Info> Analysing fmt chunk",
        "<Info>  ckID = fmt ",
        "<Info>  ckDataSize = 10 (hex) 16 (dec)",
        "<Info>  wFormatTag is 1 (WAVE_FORMAT_PCM)",
        "<Info>  nChannels = 2 (hex) 2 (dec)",
        "<Info>  Frame rate = 44100.0",
        "<Info>  nAvgBytesPerSec = 2b110 (hex) 176400 (dec)",
        "<Info>  nBlockAlign = 4 (hex) 4 (dec)",
        "<Info>  Sample bits = 10 (hex) 16 (dec)",
        "<Info>  Sample bytes = 2 (hex) 2 (dec)",
        "<Info>  fmt chunk is good",
        "<Info> Analysing data chunk",
        "<Info>  ckID = data",
        "<Info>  ckDataSize = 8 (hex) 8 (dec)",
        "<Info>  Sample frames = 2 (hex) 2 (dec)",
        "<Info>  Audio data is 8 bytes",
        "<Info>  Reading audio data",
        "<Info>  data chunk is good",
    };
    EXPECT_EQ(readImage(image, false).log, expected);
}

TEST(WavReader, FilesOnDisk) {
    test::TempDir dir;
    const auto samples = ramp(16);
    const std::string path = stereo16().data(samples).writeTo(dir, "a.wav");

    AudioFile job(path, false, false);
    // The overload that takes no ReadOnlyFile opens the path itself.
    AnalyseWAV(job, false);
    EXPECT_EQ(job.error, 0);
    EXPECT_EQ(job.srcFrames, 4u);
    EXPECT_EQ(test::locatedSamples(job, stereo16().data(samples).bytes()), samples);

    // A file that is gone cannot be read: that must not pass for a file without samples.
    AudioFile missing(dir.file("gone.wav"), false, false);
    platform::ScopedMemoryLog log;
    AnalyseWAV(missing, false);
    // An open failure has its own error bit and a single log line, so it cannot be mistaken for a
    // file that merely lacks samples.
    EXPECT_EQ(missing.error, kErrorCannotOpen);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"<ERROR> Failed to open " + dir.file("gone.wav")});

    // Nor is a folder a file.
    AudioFile folder(dir.path(), false, false);
    AnalyseWAV(folder, true);
    EXPECT_EQ(folder.error, kErrorCannotOpen);
}

// The reader holds no memory for the samples: it locates them, and the pass reads them.
TEST(WavReader, ReadingTakesNoSampleMemory) {
    const auto samples = ramp(4096);
    const auto image = stereo16().data(samples).bytes();
    // The 1024-byte allocation limit is below the 4096 sample bytes, so the read passes only if it
    // never buffers the samples. The limit is reset to 0 before the assertions so that a failing
    // expectation cannot leave it set.
    setAllocationLimitForTesting(1024);
    const Read r = readImage(image, false);
    setAllocationLimitForTesting(0);
    EXPECT_EQ(r.job->error, 0);
    EXPECT_TRUE(r.job->srcAudioData.empty());
    EXPECT_EQ(test::locatedSamples(*r.job, image), samples);
}

// Every prefix and every single-byte corruption of a good file either reads consistently or
// fails with an error bit; the sanitizer builds check that none of them reads out of bounds.
TEST(WavReader, DamagedImagesNeverReadOutOfBounds) {
    // The good image puts a chunk of each kind the reader handles around an extensible 24-bit fmt.
    // This lets prefixes and corruptions reach every branch.
    const auto good = WavBuilder()
                          .fmt(WavBuilder::fmtBody40(2, 44100, 24, 24, 3))
                          .chunk("bext", ramp(5))
                          .data(ramp(30))
                          .chunk("QUER", signatureBody(2, 1))
                          .chunk("iXML", ramp(3))
                          .bytes();
    // An image that reads without error must have located exactly frames × channels × sample
    // bytes; a failed read only needs its error bit.
    auto check = [](const std::vector<uint8_t>& image) {
        const Read r = readImage(image, false);
        const AudioFile& j = *r.job;
        if (j.error == 0) {
            EXPECT_EQ(test::locatedSamples(j, image).size(),
                      uint64_t{j.srcFrames} * j.srcChannels * j.srcSampleBytes);
        }
    };
    // Every prefix, from the empty image to one byte short of the full file.
    for (size_t n = 0; n < good.size(); ++n) {
        check(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(n)));
    }
    // Each byte is set in turn to 0x00, 0x7F and 0xFF, which covers zero, largest signed and
    // all-ones sizes and tags.
    for (size_t i = 0; i < good.size(); ++i) {
        for (uint8_t v : {uint8_t{0x00}, uint8_t{0x7F}, uint8_t{0xFF}}) {
            auto bad = good;
            bad[i] = v;
            check(bad);
        }
    }
}

TEST(WavReader, SoxFileReads) {
    // Skipped rather than failed where the sox tool is not on the path.
    if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox is not installed";
    test::TempDir dir;
    const std::string path = dir.file("sine.wav");
    ASSERT_EQ(std::system(("sox -n -r 48000 -c 2 -b 24 '" + path + "' synth 0.5 sine 440").c_str()), 0);
    AudioFile job(path, false, false);
    AnalyseWAV(job, false);
    EXPECT_EQ(job.error, 0);
    EXPECT_EQ(job.srcChannels, 2u);
    EXPECT_EQ(job.srcFrameRate, 48000.0);
    EXPECT_EQ(job.srcSampleBits, 24u);
    // Half a second at 48000 frames per second gives 24000 frames. Each frame is two 3-byte
    // samples, so 6 bytes.
    EXPECT_EQ(job.srcFrames, 24000u);
    EXPECT_EQ(job.srcAudioBytes, 24000u * 6u);
}

}  // namespace
}  // namespace quiramo
