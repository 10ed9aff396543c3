// The wow stage on synthetic needle-drops: the pitch wobble of a pilot tone measured before
// and after the correction, and a steady recording left alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Log.h"
#include "record/AudioFile.h"
#include "restoration/Wow.h"
#include "tests/restoration/WowFixture.h"

namespace quiramo {
namespace {

// A conversion job holding the recording in its stage buffer, with the wow settings that
// match the fixture: 1 mm sway from 300 down to 120 mm.
struct Job {
    AudioFile file{"needle-drop.wav", false, false};
    SampleBuffer source;

    Job(const test::NeedleDrop& drop, double rate, int speed) {
        file.dstFrames = static_cast<uint32_t>(drop.frames);
        file.dstFrameRate = rate;
        file.rotationalSpeedWow = speed;
        file.tonearmSwayWow = 1.0;
        file.startDiameterWow = 300.0;
        file.stopDiameterWow = 120.0;
        EXPECT_TRUE(source.allocate(drop.stereo.size()));
        std::copy(drop.stereo.begin(), drop.stereo.end(), source.begin());
    }
    bool unchanged(const test::NeedleDrop& drop) const {
        return source.size() == drop.stereo.size() &&
               std::memcmp(source.data(), drop.stereo.data(), source.size() * sizeof(double)) == 0;
    }
};

bool logged(const platform::ScopedMemoryLog& log, const std::string& line) {
    const auto lines = log.lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

const char* const kNoWowLine = "<WARNING> Cannot detect any Wow! to correct in ControlSinWaveFit";

struct WobbleCase {
    double rate;
    int speed;
    double rpm;
    // At 44.1 kHz the low-pass at 1/1536 of the rate has its corner at 0.45 Hz: four passes
    // of it take the 0.75 Hz swing of a 45 rpm record 43 dB down (23 dB at 33⅓), below the
    // envelope's own slow fluctuations. The crossings then wander too far for a lock, and
    // the stage says so instead of correcting. At 96 kHz the corner lies at 0.98 Hz.
    bool locks;
};

class WowOnSyntheticWow : public testing::TestWithParam<WobbleCase> {};

TEST_P(WowOnSyntheticWow, HalvesThePilotWobbleOrReportsNoLock) {
    const WobbleCase c = GetParam();
    test::NeedleDropRecipe recipe;
    recipe.frameRate = c.rate;
    recipe.rpm = c.rpm;
    const test::NeedleDrop drop = test::makeNeedleDrop(recipe);
    const double before = test::pilotWobblePercent(drop.stereo, drop.frames, c.rate, recipe.pilotHz, 2.0);

    platform::ScopedMemoryLog log;
    Job job(drop, c.rate, c.speed);
    ASSERT_TRUE(WowCorrection(job.file, job.source));
    EXPECT_EQ(job.file.error, 0);
    const std::vector<double> corrected(job.source.begin(), job.source.end());
    const double after = test::pilotWobblePercent(corrected, drop.frames, c.rate, recipe.pilotHz, 2.0);
    std::printf(
        "[ wobble   ] %.0f Hz, %.2f rpm: %.4f %% before, %.4f %% after (rms of the pilot's frequency)\n",
        c.rate, c.rpm, before, after);
    // The depth the settings describe: 1/300 to 1/120, about 0.36 % rms over the side.
    EXPECT_NEAR(before, 0.36, 0.02);
    if (c.locks) {
        EXPECT_EQ(job.file.warning & kWarningWowNotDetected, 0);
        EXPECT_LE(after, 0.5 * before);
    } else {
        EXPECT_NE(job.file.warning & kWarningWowNotDetected, 0);
        EXPECT_TRUE(logged(log, kNoWowLine));
        EXPECT_TRUE(job.unchanged(drop));
    }
}

INSTANTIATE_TEST_SUITE_P(Speeds, WowOnSyntheticWow,
                         testing::Values(WobbleCase{44100.0, 1, 100.0 / 3.0, true},
                                         WobbleCase{44100.0, 2, 45.0, false},
                                         WobbleCase{96000.0, 1, 100.0 / 3.0, true},
                                         WobbleCase{96000.0, 2, 45.0, true}),
                         [](const testing::TestParamInfo<WobbleCase>& info) {
                             return std::to_string(static_cast<int>(info.param.rate)) + "Hz_" +
                                    (info.param.speed == 1 ? "33rpm" : "45rpm");
                         });

TEST(WowCorrection, SteadyToneIsLeftBitIdenticalWithTheWarning) {
    for (const double rate : {44100.0, 96000.0}) {
        SCOPED_TRACE(rate);
        const test::NeedleDrop drop = test::makeSteadyTone(rate, 20.0, 1000.0);
        platform::ScopedMemoryLog log;
        Job job(drop, rate, 1);
        ASSERT_TRUE(WowCorrection(job.file, job.source));
        EXPECT_EQ(job.file.error, 0);
        EXPECT_NE(job.file.warning & kWarningWowNotDetected, 0);
        EXPECT_TRUE(job.unchanged(drop));
        EXPECT_TRUE(logged(log, kNoWowLine));
    }
}

}  // namespace
}  // namespace quiramo
