#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Progress.h"
#include "tests/support/ProgressRecorder.h"

namespace quiramo {
namespace {

using test::ProgressRecorder;

// The countdown contract, one row per way a loop drives it: N steps at interval I from a
// start S report S + 1 ... S + N / I, whether the steps come one by one or in bulk; an
// explicit value is reported and counted on from; a "stop" answer ends the loop at the step
// that got it, and no step is taken after it.
TEST(ProgressCountdown, ReportsWhenTheCountdownRunsOutAndStopsWhenTold) {
    struct Case {
        const char* what;
        uint64_t interval;
        unsigned start;
        int setTo;       // an explicit value reported first (-1: none)
        uint64_t steps;  // steps the loop would take
        size_t goOnFor;  // reports answered "go on"
        std::vector<unsigned> reported;
        uint64_t taken;  // steps taken before the loop ended
    };
    const size_t all = SIZE_MAX;
    const Case cases[] = {
        {"every step", 1, 10, -1, 3, all, {11, 12, 13}, 3},
        {"interval 0 never runs out", 0, 0, -1, 100000, all, {}, 100000},
        {"interval beyond the steps", 5, 0, -1, 4, all, {}, 4},
        {"interval reached once", 5, 0, -1, 5, all, {1}, 5},
        {"steps 3, 6 and 9", 3, 0, -1, 10, all, {1, 2, 3}, 10},
        {"a later pass starts where the first ended", 4, 33, -1, 12, all, {34, 35, 36}, 12},
        {"an explicit value, then counting on", 1, 0, 50, 2, all, {50, 51, 52}, 2},
        {"stop at the third report", 2, 0, -1, 1000, 2, {1, 2, 3}, 5},
        {"stop at the first report", 1, 0, -1, 50, 0, {1}, 0},
        {"stop answered to the explicit value", 1, 0, 0, 50, 0, {0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool bulk : {false, true}) {
            SCOPED_TRACE(bulk ? "steps(n)" : "step()");
            ProgressRecorder r;
            r.goOnFor = c.goOnFor;
            Progress p = r.progress(c.interval, c.start);
            bool goOn = c.setTo < 0 || p.set(static_cast<unsigned>(c.setTo));
            if (goOn && bulk) {
                goOn = p.steps(c.steps);  // says only whether it finished
            } else if (goOn) {
                uint64_t taken = 0;
                while (taken < c.steps && p.step()) ++taken;
                EXPECT_EQ(taken, c.taken);
                goOn = taken == c.steps;
            }
            EXPECT_EQ(r.reports, c.reported);
            EXPECT_EQ(goOn, c.goOnFor == all);
        }
    }
    // Bulks of any size, after single steps, report where the single steps would.
    ProgressRecorder r;
    Progress p = r.progress(3, 0);
    ASSERT_TRUE(p.step() && p.steps(0) && p.steps(4) && p.steps(2) && p.step() && p.steps(10));  // 18
    EXPECT_EQ(r.reports, (std::vector<unsigned>{1, 2, 3, 4, 5, 6}));
    // Without a report the countdown never stops anything.
    Progress none = noProgress();
    EXPECT_TRUE(none.set(10));
    EXPECT_TRUE(none.steps(1000));
}

TEST(ProgressCountdown, IntervalOfAPassOrAChainOfPasses) {
    EXPECT_EQ(progressInterval(0), 1u);
    EXPECT_EQ(progressInterval(99), 1u);
    EXPECT_EQ(progressInterval(100), 1u);
    EXPECT_EQ(progressInterval(1000), 10u);
    EXPECT_EQ(progressInterval(1050), 10u);
    EXPECT_EQ(progressInterval(1000, 3), 30u);
    // A chain of three passes over F steps walks 0 -> 33 -> 66 -> 99.
    ProgressRecorder r;
    const uint64_t f = 1000;
    const uint64_t n = progressInterval(f, 3);
    for (unsigned start : {0u, 33u, 66u}) {
        Progress p = r.progress(n, start);
        ASSERT_TRUE(p.steps(f));
    }
    EXPECT_EQ(r.reports.back(), 99u);
    EXPECT_EQ(r.reports.size(), 99u);
}

}  // namespace
}  // namespace quiramo
