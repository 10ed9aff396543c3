// A phonograph curve through the whole audio pipeline. The curves are not offered to the
// front ends until their restoration stages are built, so the engine is driven here with
// those stages switched off: the samples written must be the equalisation stage's output,
// rounded to the output word.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "engine/FileTypes.h"
#include "engine/Pipeline.h"
#include "platform/Log.h"
#include "record/AudioFile.h"
#include "record/Catalogue.h"
#include "restoration/PhonographEQ.h"

namespace quiramo {
namespace {

using namespace catalogue;

void restorationStagesOff(AudioFile& j) {
    j.useGainRanging = j.useCartridgeBalance = j.useDiscEchoRemoval = false;
    j.useWowCorrection = j.usePhlux2ResponseCorrection = j.useLpDistortionCancel = false;
    j.phonographPopClick = 1;
    j.phonographScratch = 1;
    j.useKestrelOne = j.useHumFilter = false;
}

TEST(ReplayPipeline, PhonographCurveRunsThroughTheEngine) {
    constexpr uint32_t kFrames = 48000;
    constexpr double kRate = 96000.0;
    // 24-bit little-endian stereo: two tones and independent noise per channel, quiet enough
    // that the RIAA bass lift stays far from clipping.
    std::mt19937 gen(11);
    std::uniform_int_distribution<int> noise(-20000, 20000);
    std::vector<int> values;
    std::vector<uint8_t> stored;
    for (uint32_t n = 0; n < kFrames; ++n) {
        for (int c = 0; c < 2; ++c) {
            const double t = n / kRate;
            const int v =
                static_cast<int>(std::lround(150000.0 * std::sin(2 * std::numbers::pi * (80 + 70 * c) * t) +
                                             90000.0 * std::sin(2 * std::numbers::pi * 6000 * t + c))) +
                noise(gen);
            values.push_back(v);
            for (int b = 0; b < 3; ++b)
                stored.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * b)));
        }
    }

    AudioFile job("/tmp/side-a.wav", false, false);
    job.srcChannels = 2;
    job.srcSampleBytes = job.dstSampleBytes = 3;
    job.srcSampleBits = job.dstSampleBits = 24;
    job.srcEndianessData = job.dstEndianessData = kLittleEndian;
    job.srcFrames = job.dstFrames = kFrames;
    job.srcFrameRate = job.dstFrameRate = kRate;
    job.upsampleType = 1;
    job.dstChannels_1 = job.dstChannels_2 = job.dstChannelsData = 2;
    job.dstChannelsStart = 0;
    job.filterType_1 = kTypePA1;
    job.filterType_2 = kTypeNO;
    job.ditherType = 2;
    job.useRumbleFilter = true;
    restorationStagesOff(job);
    CreateSrcAudioData(job, stored.data(), stored.size());
    platform::ScopedMemoryLog log;
    ProcessAudioData(job);
    ASSERT_EQ(job.error.load(), 0);
    EXPECT_EQ(job.warning.load(), 0);

    // The stage on its own, on the same samples.
    AudioFile direct("/tmp/side-a.wav", false, false);
    direct.filterType_1 = kTypePA1;
    direct.srcChannels = direct.dstChannels_1 = 2;
    direct.dstFrames = kFrames;
    direct.dstFrameRate = kRate;
    direct.useRumbleFilter = true;
    restorationStagesOff(direct);
    ASSERT_TRUE(direct.audioBuf_0.allocate(2 * kFrames));
    ASSERT_TRUE(direct.audioBuf_1.allocate(2 * kFrames));
    for (size_t i = 0; i < values.size(); ++i) direct.audioBuf_0[i] = values[i];
    PhonographEQ(direct, 1);
    ASSERT_EQ(direct.error.load(), 0);

    std::vector<uint8_t> packed(stored.size());
    PackOutputFrames(job, 0, kFrames, packed.data());
    int worst = 0;
    for (size_t i = 0; i < values.size(); ++i) {
        uint32_t u = 0;
        for (int b = 0; b < 3; ++b) u |= uint32_t{packed[3 * i + b]} << (8 * b);
        const int got = static_cast<int32_t>(u << 8) >> 8;
        worst = std::max(worst, std::abs(got - static_cast<int>(std::floor(direct.audioBuf_1[i] + 0.5))));
    }
    EXPECT_EQ(worst, 0);
    // The dispatcher named the curve, and the stage its rumble filter.
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "<Info> Apply the Phonograph EQ A1 (RIAA) enhancement"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "<Info>  + Veltrane Rumble Filter"), lines.end());
}

}  // namespace
}  // namespace quiramo
