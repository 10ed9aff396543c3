// The crossfeed, width, hum, bass-mono, subsonic and groove enhancements through the
// dispatcher: each type's log, state text and result, in either stage.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Host.h"
#include "platform/Log.h"
#include "platform/Random.h"
#include "record/AudioFile.h"
#include "record/Catalogue.h"
#include "spatial/Dispatcher.h"
#include "tests/support/StageFixture.h"

namespace quiramo {
namespace {

using namespace catalogue;

// lines holds the log lines expected after the dispatcher's own opening line. state is the
// state-column text the type leaves behind.
struct Case {
    uint64_t type;
    std::vector<std::string> lines;  // after "<Info> Apply the ... enhancement"
    const char* state;
};

// Built once and shared by both tests. Inner Room logs two lines and Groove logs four, and the
// state text is that of each type's last step.
const std::vector<Case>& cases() {
    static const std::vector<Case> c = {
        {kTypeQW, {"<Info>  QUERNWALD"}, "QUERNWALD..."},
        {kTypeBQ, {"<Info>  Bride of QUERNWALD"}, "Bride of QUERNWALD..."},
        {kTypeQWT, {"<Info>  QUERNWALD T-Sym"}, "QUERNWALD T-Sym..."},
        {kTypeZS1, {"<Info>  QUERNWALD ZS1"}, "QUERNWALD ZS1..."},
        {kTypeLD, {"<Info>  Lattice Delta"}, "Lattice Delta..."},
        {kTypeTQ, {"<Info>  Twin Quads"}, "Twin Quads..."},
        {kTypeIR, {"<Info>  Inner Room", "<Info>  Inner Room Reverb"}, "Inner Room Reverb..."},
        {kTypeHUM, {"<Info>  Hum Removal"}, "Hum Removal..."},
        {kTypeHUMB, {"<Info>  Hum Removal Bass Compensation"}, "Hum Removal Bass Compensation..."},
        {kTypeKO, {"<Info>  Kestrel ONE"}, "Kestrel ONE..."},
        {kTypeUNL, {"<Info>  Unlimiting"}, "Unlimiting..."},
        {kTypeGR,
         {"<Info>  Normalising samples (8388608.000000)", "<Info>  Adding Groove stylus model distortion",
          "<Info>  Creating 24-bit precision (8388608.0)",
          "<Info>  Adding Groove surface model noise (-50.0dBFS)"},
         "Groove surface model noise..."},
    };
    return c;
}

TEST(StereoDispatch, EveryTypeRunsInEitherStage) {
    const std::vector<double> in = test::stereoProgramme(48000, 6000);
    for (const Case& c : cases()) {
        // availableTypes() is a bit mask, and each listed type must have its bit set before it is
        // run.
        ASSERT_TRUE(availableTypes() & c.type) << displayName(c.type);
        std::vector<double> firstOutput;
        for (unsigned stage : {1u, 2u}) {
            SCOPED_TRACE(std::string(displayName(c.type)) + " stage " + std::to_string(stage));
            platform::ScopedMemoryLog log;
            // A seeded source is installed for each run, so a type that draws random numbers gets
            // the same sequence in both stages. The exact-equality check between stages relies on
            // this.
            platform::SeededRandomSource random(3);
            platform::ScopedRandomSource installed(random);
            AudioFile job("/music/side.wav", false, false);
            test::setUpStage(job, stage, c.type, 48000, in, 2, 2);
            StereoEnhancement(job, stage);
            EXPECT_EQ(job.error, 0);
            std::vector<std::string> lines = {"<Info> Apply the " + std::string(displayName(c.type)) +
                                              " enhancement"};
            lines.insert(lines.end(), c.lines.begin(), c.lines.end());
            EXPECT_EQ(log.lines(), lines);
            EXPECT_EQ(job.text(Column::state), c.state);
            // The stage input buffer (audioBuf_0 for stage 1, audioBuf_1 for stage 2) must be left
            // as it was.
            EXPECT_EQ(test::contents(stage == 1 ? job.audioBuf_0 : job.audioBuf_1), in) << "the input stays";
            const std::vector<double> out = test::stageOutput(job, stage);
            // A difference above one unit shows the type actually changed the programme rather
            // than copying it.
            EXPECT_GT(test::maxDifference(out, in), 1.0) << "the enhancement changes the programme";
            if (stage == 1) {
                firstOutput = out;
            } else {
                // Stage 2 must reproduce stage 1's output exactly.
                EXPECT_EQ(out, firstOutput) << "both stages do the same";
            }
        }
    }
}

// A stop asked for while an operation runs ends it at its next progress report, and the
// stage reports the cancellation, never success.
class CancelOnFirstRefresh : public platform::HeadlessHost {
  public:
    AudioFile* job = nullptr;
    // The base host handles the refresh first. A cancel is then requested only when the refreshed
    // job is the watched one, and a null job never cancels.
    void postRefresh(const AudioFile* refreshed) override {
        HeadlessHost::postRefresh(refreshed);
        if (job && refreshed == job) job->requestCancel();
    }
};

TEST(StereoDispatch, StoppedOperationsReportTheCancellation) {
    const std::vector<double> in = test::stereoProgramme(44100, 20000);
    for (const Case& c : cases()) {
        SCOPED_TRACE(displayName(c.type));
        AudioFile job("/music/side.wav", false, false);
        test::setUpStage(job, 1, c.type, 44100, in, 2, 2);
        CancelOnFirstRefresh host;
        host.job = &job;
        // The host is a local, so it is cleared right after the run and no later test reaches a
        // destroyed object.
        platform::setHost(&host);
        StereoEnhancement(job, 1);
        platform::setHost(nullptr);
        // Every type must report kErrorCancelled instead of success once the stop is seen.
        EXPECT_EQ(job.error, kErrorCancelled);
        // Stopped at the first hundredth: the end of the output was never written.
        EXPECT_EQ(job.audioBuf_1[2 * 19999], 0.0);
    }
}

}  // namespace
}  // namespace quiramo
