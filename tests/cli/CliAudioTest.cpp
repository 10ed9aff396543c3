// The audio side of the command line's new work: 32-bit sources from audio editors, a WAV
// whose data runs to the end of the file, the loudness scanner, and the loudness figures of
// a file that was attenuated against clipping.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/Bytes.h"
#include "tests/cli/CliFixture.h"
#include "tests/support/AiffBuilder.h"
#include "tests/support/ExternalTool.h"
#include "tests/support/WavBuilder.h"

namespace quiramo::test {
namespace {

namespace fs = std::filesystem;

std::vector<int32_t> samples24(const std::string& data) {
    std::vector<int32_t> out;
    for (size_t i = 0; i + 3 <= data.size(); i += 3) {
        const uint32_t u = bytes::readU24LE(reinterpret_cast<const uint8_t*>(data.data() + i));
        out.push_back(static_cast<int32_t>(u << 8) >> 8);
    }
    return out;
}

QJsonObject onlyJsonLine(const std::string& out) {
    const auto all = lines(out);
    EXPECT_EQ(all.size(), 1u) << out;
    if (all.empty()) return {};
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(all[0]), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << all[0];
    return doc.object();
}

QJsonObject loudnessOf(const QJsonObject& result, const char* point) {
    return result["metrics"].toObject()[point].toObject()["loudness"].toObject();
}

using CliAudio = CliFixture;

// What audio editors export at 32 bits: converted at 24 bits, each sample the source's value
// rounded to the 24-bit step (no enhancement, so no dither).
TEST_F(CliAudio, ThirtyTwoBitSourcesFromSoxBecomeTwentyFourBits) {
    if (!haveTool("sox")) GTEST_SKIP() << "sox is not installed";
    const auto fromFloat = [](uint32_t stored) {
        float f;
        std::memcpy(&f, &stored, 4);
        return static_cast<int32_t>(std::floor(static_cast<double>(f) * 8388608.0 + 0.5));
    };
    const auto fromInteger = [](uint32_t stored) {
        return static_cast<int32_t>(std::floor(static_cast<int32_t>(stored) / 256.0 + 0.5));
    };
    struct Case {
        const char* name;
        const char* file;
        const char* encoding;
        bool aiff;  // big-endian, samples after the SSND chunk's offset and block size
        // The expected 24-bit sample of a stored 32-bit sample.
        int32_t (*expected)(uint32_t stored);
    };
    const Case cases[] = {
        {"float WAV", "float.wav", "floating-point", false, fromFloat},
        {"integer WAV", "int32.wav", "signed", false, fromInteger},
        {"AIFF-C fl32", "float.aifc", "floating-point", true, fromFloat},
    };
    fs::create_directories(dir.file("out"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string src = dir.file(c.file);
        ASSERT_EQ(runCommand("sox -n -r 48000 -c 2 -e " + std::string(c.encoding) + " -b 32 " +
                             shellQuote(src) + " synth 0.5 sine 997 sine 1499 gain -3 2>/dev/null"),
                  0);
        const CliRun r = run({"convert", "--hires", "off", "-o", dir.file("out"), src});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(": Complete. [24 bits]"), std::string::npos) << r.out;

        const std::string in =
            c.aiff ? chunkBody(slurp(src), "SSND", true).substr(8) : chunkBody(slurp(src), "data");
        const std::string output = dir.file("out/" + fs::path(c.file).stem().string() + "-no" +
                                            fs::path(c.file).extension().string());
        const std::string outData =
            c.aiff ? chunkBody(slurp(output), "SSND", true).substr(8) : chunkBody(slurp(output), "data");
        std::vector<int32_t> out;
        for (size_t i = 0; i + 3 <= outData.size(); i += 3) {
            const auto* p = reinterpret_cast<const uint8_t*>(outData.data() + i);
            out.push_back(static_cast<int32_t>((c.aiff ? bytes::readU24BE(p) : bytes::readU24LE(p)) << 8) >>
                          8);
        }
        ASSERT_EQ(out.size(), in.size() / 4);
        ASSERT_EQ(out.size(), 48000u);
        size_t differing = 0;
        int32_t peak = 0;
        for (size_t i = 0; i < out.size(); ++i) {
            const auto* p = reinterpret_cast<const uint8_t*>(in.data() + 4 * i);
            const int32_t want = c.expected(c.aiff ? bytes::readU32BE(p) : bytes::readU32LE(p));
            differing += out[i] != want ? 1 : 0;
            peak = std::max(peak, std::abs(out[i]));
        }
        EXPECT_EQ(differing, 0u);
        EXPECT_GT(peak, 5000000);  // -3 dB of 8388608 is 5938679: real signal, not silence
    }
}

// Floating point goes beyond full scale freely: 3 dB over, the clipping management brings it
// in (the command line answers the clipping question with "Attenuate").
TEST_F(CliAudio, FloatsBeyondFullScaleGoThroughTheClippingManagement) {
    const double amplitude = std::pow(10.0, 3.0 / 20.0);
    std::vector<uint8_t> stored;
    std::vector<double> values;
    for (uint32_t i = 0; i < 44100; ++i) {
        const float v = static_cast<float>(amplitude * std::sin(2 * M_PI * 997.0 * i / 44100.0));
        values.push_back(v);
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        bytes::appendU32BE(stored, bits);
    }
    std::vector<uint8_t> interleaved;
    for (size_t i = 0; i < values.size(); ++i) {
        interleaved.insert(interleaved.end(), stored.begin() + 4 * i, stored.begin() + 4 * i + 4);
        interleaved.insert(interleaved.end(), stored.begin() + 4 * i, stored.begin() + 4 * i + 4);
    }
    const std::string src = AiffBuilder("AIFC")
                                .fver()
                                .comm(AiffBuilder::commBodyC(2, 44100, 32, AiffBuilder::rate44100(), "fl32"))
                                .ssnd(interleaved)
                                .writeTo(dir, "hot.aifc");
    const QJsonObject a = onlyJsonLine(run({"analyse", "--json", src}).out);
    EXPECT_EQ(a["status"].toString(), "analysed");
    EXPECT_TRUE(a["sourceParameters"].toObject()["floatingPoint"].toBool());
    EXPECT_EQ(a["sourceParameters"].toObject()["bits"].toInt(), 32);

    fs::create_directories(dir.file("out"));
    const CliRun r = run({"convert", "--hires", "off", "-f", "wav", "-o", dir.file("out"), src});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, src + " -> " + dir.file("out/hot-no.wav") +
                         ": Attenuated by 3.00dB to avoid excessive clipping. Complete. [24 bits]\n");
    const auto out = samples24(chunkBody(slurp(dir.file("out/hot-no.wav")), "data"));
    ASSERT_EQ(out.size(), 2 * values.size());
    double peak = 0.0;
    for (double v : values) peak = std::max(peak, std::fabs(v * 8388608.0));
    int32_t outPeak = 0;
    size_t differing = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        outPeak = std::max(outPeak, std::abs(out[i]));
        const double want = values[i / 2] * 8388608.0 / (peak / 8388607.0);
        differing += std::fabs(out[i] - want) > 0.5 + 1e-6 ? 1 : 0;
    }
    EXPECT_EQ(outPeak, 8388607);
    EXPECT_EQ(differing, 0u);
}

// A streaming recorder leaves the data size at 0xFFFFFFFF; one that stopped dead leaves the
// size it meant to reach. Either way the samples there are are converted, exactly.
TEST_F(CliAudio, AWavWhoseDataRunsToTheEndOfTheFileIsReadToItsEnd) {
    std::vector<uint8_t> samples;
    for (uint32_t i = 0; i < 4410; ++i) {
        bytes::appendU16LE(
            samples, static_cast<uint16_t>(static_cast<int16_t>(std::lround(9000 * std::sin(i * 0.05)))));
        bytes::appendU16LE(
            samples, static_cast<uint16_t>(static_cast<int16_t>(std::lround(7000 * std::cos(i * 0.03)))));
    }
    const std::string streamed = WavBuilder()
                                     .riffSize(0xFFFFFFFF)
                                     .pcm(2, 44100, 16)
                                     .chunk("data", samples, false, 0xFFFFFFFF)
                                     .writeTo(dir, "streamed.wav");
    const std::string cut =
        WavBuilder().pcm(2, 44100, 16).chunk("data", samples, false, 10 * 17640).writeTo(dir, "cut.wav");
    fs::create_directories(dir.file("out"));
    for (const auto& src : {streamed, cut}) {
        SCOPED_TRACE(src);
        const QJsonObject a = onlyJsonLine(run({"analyse", "--json", src}).out);
        EXPECT_EQ(a["status"].toString(), "analysed");
        EXPECT_EQ(a["sourceParameters"].toObject()["frames"].toInt(), 4410);
        const CliRun r = run({"convert", "--hires", "off", "-o", dir.file("out"), src});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string data =
            chunkBody(slurp(dir.file("out/" + fs::path(src).stem().string() + "-no.wav")), "data");
        EXPECT_EQ(data, std::string(samples.begin(), samples.end()));
    }
}

// The loudness scanner reads every sample and prints what a conversion's report gives for
// its source, writing nothing.
TEST_F(CliAudio, MeasurePrintsTheSourceReportOfAConversion) {
    const std::string src = makeWav("song.wav", 4.0, -9.0);
    const CliRun measured = run({"analyse", "--measure", src});
    ASSERT_EQ(measured.status, 0) << measured.err;
    EXPECT_EQ(folderEntries(dir.path()),
              (std::vector<std::string>{"config", "song.wav", "stderr", "stdout"}));
    EXPECT_NE(measured.err.find("1 measured, 0 failed"), std::string::npos);

    fs::create_directories(dir.file("out"));
    const CliRun converted =
        run({"convert", "--report", "--set", "CalculateSrcR128=YES", "-o", dir.file("out"), src});
    ASSERT_EQ(converted.status, 0) << converted.err;
    // The source section: from its title to the empty line that ends it.
    const auto section = [](const std::string& out) {
        const auto all = lines(out);
        std::vector<std::string> s;
        bool in = false;
        for (const auto& l : all) {
            if (l == "==== SOURCE AUDIO FILE 1 ====") in = true;
            if (in && l.empty()) break;
            if (in) s.push_back(l);
        }
        return s;
    };
    const auto measuredSection = section(measured.out);
    EXPECT_EQ(measuredSection, section(converted.out));
    EXPECT_NE(std::find(measuredSection.begin(), measuredSection.end(), "---- R128 Metrics ----"),
              measuredSection.end());
    EXPECT_NE(std::find(measuredSection.begin(), measuredSection.end(), "---- Veltrane Metrics ----"),
              measuredSection.end());
    EXPECT_EQ(lines(measured.out)[0], src + ": Ready to convert. ");

    // Asking for the source loudness by its setting measures too, instead of saying nothing.
    const CliRun bySetting = run({"analyse", "--set", "CalculateSrcR128=YES", src});
    EXPECT_EQ(section(bySetting.out), measuredSection);
}

// A +3 LUFS target cannot be reached without clipping: the file is attenuated, and the
// figures reported and written into its broadcast metadata must describe the file as
// written, as a measurement of it finds.
TEST_F(CliAudio, LoudnessFiguresAfterAttenuationDescribeTheWrittenFile) {
    const std::string src = makeWav("song.wav", 6.0, -9.0);
    fs::create_directories(dir.file("out"));
    const CliRun r = run({"convert", "--json", "--loudness", "3", "--set", "ClipManagement=4", "--set",
                          "DstBwfMetadata=YES", "-o", dir.file("out"), src});
    ASSERT_EQ(r.status, 0) << r.err;
    const QJsonObject result = onlyJsonLine(r.out);
    ASSERT_EQ(result["status"].toString(), "converted");
    const auto warnings = result["warnings"].toArray();
    ASSERT_EQ(warnings.size(), 2);
    EXPECT_EQ(warnings[0].toString(), "Loudness adjusted to 3.0 LUFS. ");
    EXPECT_TRUE(warnings[1].toString().startsWith("Attenuated by ")) << warnings[1].toString().toStdString();
    const QJsonObject reported = loudnessOf(result, "converted");

    const std::string output = dir.file("out/song-no.wav");
    const QJsonObject measured =
        loudnessOf(onlyJsonLine(run({"analyse", "--measure", "--json", output}).out), "source");
    for (const char* figure : {"integrated", "maxTruePeak", "maxMomentary", "maxShortTerm", "range"}) {
        SCOPED_TRACE(figure);
        ASSERT_TRUE(reported.contains(figure));
        ASSERT_TRUE(measured.contains(figure));
        EXPECT_NEAR(reported[figure].toDouble(), measured[figure].toDouble(), 0.1);
    }
    EXPECT_LT(reported["integrated"].toDouble(), 0.0);
    EXPECT_LT(reported["maxTruePeak"].toDouble(), 1.0);

    // The bext chunk's loudness fields (hundredths, from byte 412 of the body).
    const std::string bext = chunkBody(slurp(output), "bext");
    ASSERT_GE(bext.size(), 422u);
    const auto field = [&](size_t offset) {
        return static_cast<int16_t>(
                   bytes::readU16LE(reinterpret_cast<const uint8_t*>(bext.data() + offset))) /
               100.0;
    };
    EXPECT_NEAR(field(412), measured["integrated"].toDouble(), 0.1);
    EXPECT_NEAR(field(416), measured["maxTruePeak"].toDouble(), 0.1);
    EXPECT_NEAR(field(418), measured["maxMomentary"].toDouble(), 0.1);
    EXPECT_NEAR(field(420), measured["maxShortTerm"].toDouble(), 0.1);
}

}  // namespace
}  // namespace quiramo::test
