// The phonograph restoration chain inside the replay operation: which stages each type runs,
// their order, and that a switch decides its stage alone.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "platform/Log.h"
#include "record/AudioFile.h"
#include "record/Catalogue.h"
#include "restoration/HumRemoval.h"
#include "restoration/PhonographEQ.h"
#include "restoration/PhonographStages.h"
#include "restoration/PopClick.h"
#include "restoration/SingleFilters.h"
#include "tests/restoration/ReplayTestSupport.h"

namespace quiramo::test {
namespace {

using namespace catalogue;

// Wow correction logs either that it found nothing to lock to or the frames it adds.
const std::string kWowLine = "wow correction";
bool isWowLine(const std::string& line) {
    return line.rfind("<WARNING> Cannot detect any Wow! to correct", 0) == 0 ||
           line.rfind("<Info>  Extra frames to add for wow correction", 0) == 0;
}

// The opening log line of each stage, in chain order.
const std::string kStageLines[] = {
    "<Info>  Gain Ranging applied to ",
    "<Info>  Cartridge Channel Balance: ",
    "<Info>  Disc Echo Removal",
    kWowLine,
    "<Info>  DAROZ-AD Response Correction",
    "<Info>  Pop-Click Removal",
    "<Info>  LP Distortion Cancellation",
    "<Info>  Gradient Needle-Scratch Removal",
    "<Info>  Exciter chain",
    "<Info>  Kestrel ONE",
    "<Info>  Phonograph EQ A1 (RIAA)",
    "<Info>  Hum Removal",
};

// The stage lines among `lines`, in their order (the detail lines under a stage dropped).
std::vector<std::string> stageLines(const std::vector<std::string>& lines) {
    std::vector<std::string> found;
    for (const std::string& line : lines) {
        if (isWowLine(line)) {
            found.push_back(kWowLine);
            continue;
        }
        for (const std::string& stage : kStageLines) {
            if (stage != kWowLine && line.rfind(stage, 0) == 0) found.push_back(stage);
        }
    }
    return found;
}

// Every stage of the chain switched on, for the curves and for the CD-4 types alike.
void switchEverythingOn(AudioFile& job) {
    job.useGainRanging = job.useCartridgeBalance = job.useDiscEchoRemoval = true;
    job.useWowCorrection = job.usePhlux2ResponseCorrection = job.useLpDistortionCancel = true;
    job.phonographPopClick = 2;
    job.phonographScratch = 3;
    job.useKestrelOne = job.useRumbleFilter = job.useHumFilter = true;
    job.popClickCD4 = 2;
    job.useKestrelOneCD4 = job.useRumbleFilterCD4 = job.useHumFilterCD4 = true;
    job.rmsRatio = 1.3;
    job.lpDistortionStylusRadius = 10.0;
    job.ccc = 6.0;
}

// Programme with a silent stretch (so that gain ranging has work) and a few clicks.
std::vector<double> needleDropLike(uint32_t rate, uint32_t frames) {
    std::vector<double> x = programme(rate, frames);
    for (size_t n = frames / 4; n < frames / 4 + rate / 4; ++n) x[2 * n] = x[2 * n + 1] = 0.0;
    for (size_t n = frames / 2; n < frames; n += rate / 13) x[2 * n] += 0.6 * kFullScale24;
    return x;
}

// With every stage on, each runs once, in the chain's order, at a base and a high rate, and
// the result is bit for bit that of the stages called one after the other by hand.
TEST(PhonographChain, EveryStageRunsOnceInOrder) {
    for (uint32_t rate : {96000u, 44100u}) {
        SCOPED_TRACE(rate);
        const uint32_t frames = rate;  // 1 s
        const std::vector<double> source = needleDropLike(rate, frames);
        StageJob s(kTypePA1, rate, frames);
        switchEverythingOn(s.job);
        s.setSource(source);
        s.job.error = 1;
        platform::ScopedMemoryLog log;
        PhonographEQ(s.job, 1);
        EXPECT_EQ(s.job.error, 0);
        const std::vector<std::string> all(std::begin(kStageLines), std::end(kStageLines));
        EXPECT_EQ(stageLines(log.lines()), all);
        EXPECT_EQ(s.job.text(Column::state), "Hum Removal...");
        // A second of programme holds no revolution to lock to: the warning, audio as it was.
        EXPECT_NE(s.job.warning & kWarningWowNotDetected, 0);

        // The same stages by hand; the equalisation then runs with all of them off.
        StageJob r(kTypePA1, rate, frames);
        switchEverythingOn(r.job);
        r.setSource(source);
        platform::ScopedMemoryLog quiet;
        double* x = r.job.audioBuf_0.data();
        std::vector<double> temp(size_t{frames} * 2);
        ASSERT_TRUE(GainRanging(r.job, x) && CartridgeChannelBalance(r.job, x) && DiscEchoRemoval(r.job, x) &&
                    DarozAdResponseCorrection(r.job, x) && PopClick_Crackle(r.job, x, true, false) &&
                    LpDistortionCancellation(r.job, x) && GradientNeedleScratchRemoval(r.job, x) &&
                    ExciterChain(r.job, x, temp.data()));
        KestrelOneFilter(r.job, 101);
        const bool hum = r.job.useHumFilter;
        r.job.useGainRanging = r.job.useCartridgeBalance = r.job.useDiscEchoRemoval = false;
        r.job.useWowCorrection = r.job.usePhlux2ResponseCorrection = r.job.useLpDistortionCancel = false;
        r.job.phonographPopClick = r.job.phonographScratch = 1;
        r.job.useKestrelOne = r.job.useHumFilter = false;
        PhonographEQ(r.job, 1);
        r.job.useHumFilter = hum;
        HumRemoval(r.job, 101);
        ASSERT_EQ(r.job.error, 0);
        EXPECT_EQ(s.output(), r.output());
        EXPECT_EQ(std::vector<double>(s.job.audioBuf_0.begin(), s.job.audioBuf_0.end()),
                  std::vector<double>(r.job.audioBuf_0.begin(), r.job.audioBuf_0.end()));
        EXPECT_NE(s.output(), source);
    }
}

// A stereo replay type may find its output unallocated, the pipeline handing the input on:
// it then restores and equalises in its input and hands that buffer on, bit for bit what it
// writes into an output of its own, in either stage and with every stage of the chain on.
TEST(PhonographChain, HandedOnInputGivesTheSameOutput) {
    constexpr uint32_t kRate = 44100, kFrames = 44100;
    const std::vector<double> source = needleDropLike(kRate, kFrames);
    for (uint64_t type : {kTypePA1, kTypeCD, kTypeRF}) {
        StageJob own(type, kRate, kFrames);
        switchEverythingOn(own.job);
        own.setSource(source);
        platform::ScopedMemoryLog quiet;
        PhonographEQ(own.job, 1);
        ASSERT_EQ(own.job.error, 0);
        for (unsigned stage : {1u, 2u}) {
            SCOPED_TRACE(std::string(displayName(type)) + ", stage " + std::to_string(stage));
            StageJob handed(type, kRate, kFrames);
            switchEverythingOn(handed.job);
            handed.setSource(source);
            handed.job.audioBuf_1.release();
            if (stage == 2) {
                handed.job.filterType_1 = kTypeNO;
                handed.job.filterType_2 = type;
                handed.job.audioBuf_1 = std::move(handed.job.audioBuf_0);
            }
            PhonographEQ(handed.job, stage);
            ASSERT_EQ(handed.job.error, 0);
            const SampleBuffer& in = stage == 1 ? handed.job.audioBuf_0 : handed.job.audioBuf_1;
            const SampleBuffer& out = stage == 1 ? handed.job.audioBuf_1 : handed.job.audioBuf_2;
            EXPECT_TRUE(in.empty());
            EXPECT_EQ(std::vector<double>(out.begin(), out.end()), own.output());
        }
    }
}

// Each switch runs its own stage and nothing else: the chain with one stage on equals that
// stage by hand followed by the chain with every stage off, bit for bit; the wow switch alone
// (a second of programme, nothing to lock to)
// leaves the audio exactly as the equalisation alone makes it.
TEST(PhonographChain, EachSwitchRunsItsStageAlone) {
    constexpr uint32_t kRate = 48000, kFrames = 24000;
    const std::vector<double> source = needleDropLike(kRate, kFrames);
    using Stage = std::function<bool(AudioFile&, double*)>;
    struct Case {
        const char* name;
        std::function<void(AudioFile&)> on;
        Stage byHand;  // before the equalisation
        bool humAfter = false;
    };
    std::vector<double> temp(size_t{kFrames} * 2);
    const std::vector<Case> cases = {
        {"gain ranging", [](AudioFile& j) { j.useGainRanging = true; }, GainRanging},
        {"cartridge balance", [](AudioFile& j) { j.useCartridgeBalance = true; }, CartridgeChannelBalance},
        {"disc echo", [](AudioFile& j) { j.useDiscEchoRemoval = true; }, DiscEchoRemoval},
        {"wow", [](AudioFile& j) { j.useWowCorrection = true; }, [](AudioFile&, double*) { return true; }},
        {"DAROZ-AD", [](AudioFile& j) { j.usePhlux2ResponseCorrection = true; }, DarozAdResponseCorrection},
        {"pop/click", [](AudioFile& j) { j.phonographPopClick = 2; },
         [](AudioFile& j, double* x) { return PopClick_Crackle(j, x, true, false); }},
        {"crackle", [](AudioFile& j) { j.phonographPopClick = 3; },
         [](AudioFile& j, double* x) { return PopClick_Crackle(j, x, false, true); }},
        {"LP distortion", [](AudioFile& j) { j.useLpDistortionCancel = true; }, LpDistortionCancellation},
        {"needle scratch", [](AudioFile& j) { j.phonographScratch = 2; }, NeedleScratchRemoval},
        {"gradient scratch", [](AudioFile& j) { j.phonographScratch = 3; },
         [&temp](AudioFile& j, double* x) {
             return GradientNeedleScratchRemoval(j, x) && ExciterChain(j, x, temp.data());
         }},
        {"Kestrel ONE", [](AudioFile& j) { j.useKestrelOne = true; },
         [](AudioFile& j, double*) {
             KestrelOneFilter(j, 101);
             return j.error == 0;
         }},
        {"hum", [](AudioFile& j) { j.useHumFilter = true; }, [](AudioFile&, double*) { return true; }, true},
        {"rumble only", [](AudioFile& j) { j.useRumbleFilter = true; },
         [](AudioFile&, double*) { return true; }},
    };
    platform::ScopedMemoryLog quiet;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StageJob s(kTypePE, kRate, kFrames);
        s.job.rmsRatio = 0.8;
        s.job.ccc = 6.0;
        s.job.lpDistortionStylusRadius = 12.0;
        s.setSource(source);
        c.on(s.job);
        PhonographEQ(s.job, 1);
        ASSERT_EQ(s.job.error, 0);

        StageJob r(kTypePE, kRate, kFrames);
        r.job.rmsRatio = 0.8;
        r.job.ccc = 6.0;
        r.job.lpDistortionStylusRadius = 12.0;
        r.setSource(source);
        ASSERT_TRUE(c.byHand(r.job, r.job.audioBuf_0.data()));
        if (std::string(c.name) == "rumble only") r.job.useRumbleFilter = true;
        PhonographEQ(r.job, 1);
        if (c.humAfter) {
            r.job.useHumFilter = true;
            HumRemoval(r.job, 101);
        }
        ASSERT_EQ(r.job.error, 0);
        EXPECT_EQ(s.output(), r.output());
        EXPECT_EQ(s.job.warning != 0, std::string(c.name) == "wow");
    }
}

// The CD-4 types run only pop/click removal, Kestrel ONE, the rumble filter and hum removal,
// by their own switches, whatever the phonograph switches say; CD de-emphasis and the rumble
// filter alone run no restoration stage at all and leave the source as it was.
TEST(PhonographChain, TypesRunOnlyTheirStages) {
    struct Case {
        uint64_t type;
        uint32_t outChannels;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {kTypeCD4,
         6,
         {"<Info>  Pop-Click Removal", "<Info>  Kestrel ONE", "<Info>  Phonograph EQ A1 (RIAA)",
          "<Info>  + Veltrane Rumble Filter", "<Info>  Hum Removal"}},
        {kTypeCD4HQ,
         6,
         {"<Info>  Pop-Click Removal", "<Info>  Kestrel ONE", "<Info>  Phonograph EQ A1 (RIAA)",
          "<Info>  + Veltrane Rumble Filter", "<Info>  Hum Removal"}},
        {kTypeCD, 2, {"<Info>  CD De-emphasis"}},
        {kTypeRF, 2, {"<Info>  Veltrane Rumble Filter"}},
    };
    const std::vector<double> source = needleDropLike(44100, 22050);
    for (const Case& c : cases) {
        SCOPED_TRACE(displayName(c.type));
        StageJob s(c.type, 44100, 22050, c.outChannels);
        switchEverythingOn(s.job);
        s.setSource(source);
        platform::ScopedMemoryLog log;
        PhonographEQ(s.job, 1);
        EXPECT_EQ(s.job.error, 0);
        std::vector<std::string> infoLines;
        for (const std::string& line : log.lines()) {
            if (line.rfind("<Info>  ", 0) == 0 || line.rfind("<WARNING>", 0) == 0) infoLines.push_back(line);
        }
        // Pop/click removal adds detail lines of its own; the stage lines are what counts.
        std::vector<std::string> opened;
        for (const std::string& line : infoLines) {
            for (const std::string& want : c.lines) {
                if (line == want) opened.push_back(line);
            }
        }
        EXPECT_EQ(opened, c.lines);
        EXPECT_EQ(s.job.warning, 0);
        for (const char* absent : {"Gain Ranging", "Cartridge", "Disc Echo", "Wow", "DAROZ", "LP Distortion",
                                   "Needle-Scratch", "Exciter"}) {
            for (const std::string& line : log.lines())
                EXPECT_EQ(line.find(absent), std::string::npos) << line;
        }
        if (c.outChannels == 2) {
            EXPECT_EQ(log.lines(), c.lines);
            EXPECT_EQ(std::vector<double>(s.job.audioBuf_0.begin(), s.job.audioBuf_0.end()), source);
        }
    }
    // The CD-4 switches off: the baseband is only equalised.
    StageJob s(kTypeCD4, 44100, 22050, 6);
    switchEverythingOn(s.job);
    s.job.popClickCD4 = 3;  // crackle is not offered to CD-4
    s.job.useKestrelOneCD4 = s.job.useRumbleFilterCD4 = s.job.useHumFilterCD4 = false;
    s.setSource(source);
    platform::ScopedMemoryLog log;
    PhonographEQ(s.job, 1);
    EXPECT_EQ(s.job.error, 0);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"<Info>  Phonograph EQ A1 (RIAA)"});
    EXPECT_EQ(std::vector<double>(s.job.audioBuf_0.begin(), s.job.audioBuf_0.end()), source);
}

// A stop during a stage ends the chain there: nothing later runs, the destination stays
// unwritten and the error says why. A memory failure inside a stage does the same with 2.
TEST(PhonographChain, StopOrMemoryFailureInAStageEndsTheChain) {
    {
        StageJob s(kTypePA1, 44100, 44100);
        switchEverythingOn(s.job);
        s.setSource(needleDropLike(44100, 44100));
        s.job.requestCancel();
        platform::ScopedMemoryLog log;
        PhonographEQ(s.job, 1);
        EXPECT_EQ(s.job.error, kErrorCancelled);
        EXPECT_TRUE(stageLines(log.lines()).empty());
        EXPECT_EQ(s.output(), std::vector<double>(44100 * 2, 0.0));
    }
    {
        // Wow correction takes two whole-track buffers: refused, the chain stops after the
        // stages before it.
        StageJob s(kTypePA1, 44100, 44100);
        switchEverythingOn(s.job);
        s.setSource(needleDropLike(44100, 44100));
        platform::ScopedMemoryLog log;
        setAllocationLimitForTesting(1000);
        PhonographEQ(s.job, 1);
        setAllocationLimitForTesting(0);
        EXPECT_EQ(s.job.error, kErrorMemory);
        const std::vector<std::string> expected(std::begin(kStageLines), std::begin(kStageLines) + 3);
        EXPECT_EQ(stageLines(log.lines()), expected);
        EXPECT_EQ(log.lines().back(), "<ERROR> Memory allocation");
        EXPECT_EQ(s.output(), std::vector<double>(44100 * 2, 0.0));
    }
}

}  // namespace
}  // namespace quiramo::test
