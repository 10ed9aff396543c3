// Our outputs of every format, read by other programs: sox and ffprobe must find the rate,
// channels and bits we meant, and sox must decode the very samples we wrote (which catches a
// byte order named in the header but not used in the data).

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "record/AudioFile.h"
#include "record/Catalogue.h"
#include "formats/AiffWriter.h"
#include "formats/Bytes.h"
#include "formats/FlacWriter.h"
#include "formats/WavWriter.h"
#include "platform/AtomicFile.h"
#include "platform/Host.h"
#include "platform/Log.h"
#include "tests/support/ExternalTool.h"
#include "tests/support/TestEnvironment.h"

namespace quiramo {
namespace {

using Bytes = std::vector<uint8_t>;
using test::captureCommand;
using test::shellQuote;

// One row of the output matrix. It holds the catalogue file type to write, the channel count, bits
// per sample, frame count and rate, the byte order of the sample data, and the codec name ffprobe
// should report.
struct Output {
    const char* name;
    int type;
    uint32_t channels, bits, frames;
    double rate;
    // The data order can differ from the header's order: the "sowt" rows put little-endian samples
    // in a file whose header values writeOutput makes big-endian.
    int dataOrder;
    const char* ffmpegCodec;  // nullptr: ffprobe does not read this form
};

// Some frame counts are odd, so some data sizes are odd too: wav24-mono-odd carries 1001 × 1 × 3 =
// 3003 sample bytes. The FLAC rows say little-endian because writeOutput packs their 4-byte
// samples that way before the encoder reads them.
constexpr Output kOutputs[] = {
    {"wav16", catalogue::kFileWAV, 2, 16, 1001, 44100.0, kLittleEndian, "pcm_s16le"},
    {"wav24-mono-odd", catalogue::kFileWAV, 1, 24, 1001, 96000.0, kLittleEndian, "pcm_s24le"},
    {"aiff16", catalogue::kFileAIFF, 2, 16, 1001, 48000.0, kBigEndian, "pcm_s16be"},
    {"aiff24-88k2", catalogue::kFileAIFF, 2, 24, 999, 88200.0, kBigEndian, "pcm_s24be"},
    {"aiff24-176k4", catalogue::kFileAIFF, 2, 24, 1000, 176400.0, kBigEndian, "pcm_s24be"},
    {"aifc-sowt", catalogue::kFileAIFC, 2, 16, 1001, 88200.0, kLittleEndian, "pcm_s16le"},
    {"aifc-none-hires", catalogue::kFileAIFC, 2, 24, 1001, 96000.0, kBigEndian, "pcm_s24be"},
    // ffprobe takes every "sowt" file for 16 bits; sox reads it right.
    {"aifc-sowt-192k", catalogue::kFileAIFC, 2, 24, 1000, 192000.0, kLittleEndian, nullptr},
    {"flac16", catalogue::kFileFLAC, 2, 16, 5001, 44100.0, kLittleEndian, "flac"},
    {"flac24", catalogue::kFileFLAC, 2, 24, 5001, 96000.0, kLittleEndian, "flac"},
};

// Fills count samples from a linear congruential generator seeded with 99, so every run and both
// tests see the same values. Shifting right by 32 − bits keeps the generator's top bits, e.g. for
// 16 bits a shift of 16 leaves a value in −32768..32767.
std::vector<int32_t> samples(size_t count, unsigned bits) {
    std::vector<int32_t> s(count);
    uint32_t x = 99;
    for (auto& v : s) {
        x = x * 1664525u + 1013904223u;
        v = static_cast<int32_t>(x) >> (32 - bits);
    }
    return s;
}

// Stores the low bytesPerSample bytes of v at p in the given order. Any width other than 2 or 3 is
// written as 4 bytes, the width writeOutput uses for FLAC.
void putSample(uint8_t* p, int32_t v, unsigned bytesPerSample, int order) {
    const auto u = static_cast<uint32_t>(v);
    switch (bytesPerSample) {
        case 2:
            order == kBigEndian ? bytes::writeU16BE(p, static_cast<uint16_t>(u))
                                : bytes::writeU16LE(p, static_cast<uint16_t>(u));
            break;
        case 3:
            order == kBigEndian ? bytes::writeU24BE(p, u) : bytes::writeU24LE(p, u);
            break;
        default:
            order == kBigEndian ? bytes::writeU32BE(p, u) : bytes::writeU32LE(p, u);
            break;
    }
}

// Writes the output as the processing pass does and returns its path.
std::string writeOutput(const Output& o, const std::vector<int32_t>& s, const test::TempDir& dir) {
    AudioFile job("/tmp/source.wav", false, false);
    const bool flac = o.type == catalogue::kFileFLAC;
    job.dstFileType = o.type;
    // Header values follow the container: big-endian for AIFF and AIFC, little-endian otherwise.
    // The sample data takes the row's own order.
    job.dstEndianessValues =
        o.type == catalogue::kFileAIFF || o.type == catalogue::kFileAIFC ? kBigEndian : kLittleEndian;
    job.dstEndianessData = o.dataOrder;
    job.dstChannels_2 = job.dstChannelsData = o.channels;
    job.dstSampleBits = o.bits;
    // FLAC samples are handed over in 4-byte slots whatever their bit depth. The PCM formats use
    // bits / 8, so 24 bits give 3 bytes.
    job.dstSampleBytes = flac ? 4 : o.bits / 8;
    job.srcFrames = job.dstFrames = o.frames;
    job.srcFrameRate = job.dstFrameRate = o.rate;
    // The buffer holds frames × channels interleaved samples of dstSampleBytes each, in the order
    // samples() produced them.
    EXPECT_TRUE(allocateBuffer(job, job.dstAudioData, s.size() * job.dstSampleBytes));
    for (size_t i = 0; i < s.size(); ++i)
        putSample(&job.dstAudioData[i * job.dstSampleBytes], s[i], job.dstSampleBytes, o.dataOrder);

    // AIFF and AIFC outputs both take the .aif extension.
    const std::string path = dir.file(std::string(o.name) + (flac                            ? ".flac"
                                                             : o.type == catalogue::kFileWAV ? ".wav"
                                                                                             : ".aif"));
    if (flac) {
        // FLAC is encoded straight to path. The packer is given the frame stride, channels × 4
        // bytes.
        CreateDestBufferFLAC(
            job, path,
            writers::packerOf(job.dstAudioData.data(), size_t{job.dstChannelsData} * job.dstSampleBytes));
    } else {
        writers::FileLayout layout;
        if (o.type == catalogue::kFileWAV) {
            CreateDestBufferWAV(job, layout);
        } else {
            CreateDestBufferAIFC(job, layout);
        }
        // For WAV and AIFF, the layout made from the job is joined with the packed samples into
        // one byte image, written in a single call.
        const Bytes image = writers::wholeImage(layout, job.dstAudioData.data());
        std::string errorText;
        EXPECT_TRUE(platform::writeFileAtomically(path, image.data(), image.size(), errorText)) << errorText;
    }
    // A writer that fails records it in job.error, so a nonzero value fails the row even when a
    // file was written.
    EXPECT_EQ(job.error.load(), 0) << o.name;
    return path;
}

// Runs ffprobe on the first audio stream and splits each "key=value" line into the map. Lines
// without '=' are dropped, and a repeated key keeps its last value.
std::map<std::string, std::string> ffprobeStream(const std::string& path) {
    std::istringstream in(captureCommand(
        "ffprobe -v error -select_streams a:0 -show_entries "
        "stream=codec_name,sample_rate,channels,bits_per_sample,bits_per_raw_sample -of default=nw=1 " +
        shellQuote(path)));
    std::map<std::string, std::string> fields;
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
}

// Each test installs a headless host before writing, for the writers that post to it, and removes
// it afterwards. dir_ holds the files written.
class FormatInterop : public ::testing::Test {
  protected:
    void SetUp() override { platform::setHost(&host_); }
    void TearDown() override { platform::setHost(nullptr); }
    test::TempDir dir_;
    platform::HeadlessHost host_;
};

TEST_F(FormatInterop, SoxReadsEveryOutputSampleForSample) {
    // Without both sox and soxi the test skips rather than fails.
    if (!test::haveTool("sox") || !test::haveTool("soxi")) GTEST_SKIP() << "sox is not installed";
    for (const Output& o : kOutputs) {
        const auto s = samples(size_t{o.frames} * o.channels, o.bits);
        const std::string path = writeOutput(o, s, dir_);
        const std::string q = shellQuote(path);
        // soxi prints each value on its own line, hence the trailing newline. The rate has no
        // decimals, so 88200.0 is expected as "88200".
        EXPECT_EQ(captureCommand("soxi -r " + q), platform::format("%.0f\n", o.rate)) << o.name;
        EXPECT_EQ(captureCommand("soxi -c " + q), platform::format("%u\n", o.channels)) << o.name;
        EXPECT_EQ(captureCommand("soxi -b " + q), platform::format("%u\n", o.bits)) << o.name;
        // soxi -s counts samples per channel, which equals the row's frames.
        EXPECT_EQ(captureCommand("soxi -s " + q), platform::format("%u\n", o.frames)) << o.name;

        // sox decodes to signed little-endian raw at the row's bit depth, so the expected bytes
        // are the generated samples in little-endian whatever order the file stores. Data kept in
        // an order other than the one the header names decodes to different bytes.
        const std::string raw = captureCommand(
            platform::format("sox -V1 %s -t raw -e signed-integer -b %u -L -", q.c_str(), o.bits));
        Bytes expected(s.size() * (o.bits / 8));
        for (size_t i = 0; i < s.size(); ++i)
            putSample(&expected[i * (o.bits / 8)], s[i], o.bits / 8, kLittleEndian);
        // The whole stream is compared as one string, so a mismatch fails once per row instead of
        // once per byte.
        EXPECT_TRUE(raw == std::string(expected.begin(), expected.end())) << o.name << ": samples differ";
    }
}

TEST_F(FormatInterop, FfprobeFindsRateChannelsAndBits) {
    if (!test::haveTool("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
    for (const Output& o : kOutputs) {
        // Rows without a codec name are not probed.
        if (!o.ffmpegCodec) continue;
        const auto s = samples(size_t{o.frames} * o.channels, o.bits);
        const auto fields = ffprobeStream(writeOutput(o, s, dir_));
        // A missing field compares as an empty string, so the failure names the expected value
        // instead of at() throwing.
        EXPECT_EQ(fields.count("codec_name") ? fields.at("codec_name") : "", o.ffmpegCodec) << o.name;
        EXPECT_EQ(fields.count("sample_rate") ? fields.at("sample_rate") : "",
                  platform::format("%.0f", o.rate))
            << o.name;
        EXPECT_EQ(fields.count("channels") ? fields.at("channels") : "", platform::format("%u", o.channels))
            << o.name;
        // PCM states its bits per sample, FLAC its raw bits.
        const std::string bits = o.type == catalogue::kFileFLAC ? "bits_per_raw_sample" : "bits_per_sample";
        EXPECT_EQ(fields.count(bits) ? fields.at(bits) : "", platform::format("%u", o.bits)) << o.name;
    }
}

}  // namespace
}  // namespace quiramo
