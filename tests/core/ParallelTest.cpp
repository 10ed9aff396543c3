/*
 * Tests parallelFor and the progress it shares: each task runs once, reports made from any thread
 * reach the callback only on the calling thread, a stop answer ends every thread, and worthThreads
 * applies a frame threshold. ThreadsGuard fixes the extra thread count for one scope, and Reports
 * acts as the Progress callback, counting reports and flagging any made off the owner's thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/Parallel.h"
#include "core/Progress.h"

namespace quiramo {
namespace {

// Sets the extra thread count only for the guard's scope and sets it back to 0 on destruction, so
// one case's count never carries into the next.
struct ThreadsGuard {
    explicit ThreadsGuard(unsigned extra) { setParallelThreadsForTesting(extra); }
    ~ThreadsGuard() { setParallelThreadsForTesting(0); }
};

// Counts the reports and notes whether any came from another thread than the owner's.
struct Reports {
    std::thread::id owner = std::this_thread::get_id();
    unsigned count = 0;
    unsigned stopAt = 0;  // 0: never stop
    bool foreign = false;
    // The count rises before the test, so with stopAt 3 reports one and two answer true and the
    // third answers false.
    static bool report(void* self, unsigned) {
        auto* r = static_cast<Reports*>(self);
        r->foreign |= std::this_thread::get_id() != r->owner;
        ++r->count;
        return r->stopAt == 0 || r->count < r->stopAt;
    }
};

TEST(ParallelFor, EveryTaskRunsOnceAndTheOwnerAloneReportsEveryStep) {
    struct Case {
        size_t tasks;
        unsigned extraThreads;
        bool threaded;
    };
    // Zero tasks, fewer tasks than threads and more; the last case, with threading off, must keep
    // every task on the calling thread.
    const Case cases[] = {{0, 3, true}, {1, 3, true},  {2, 1, true},
                          {7, 3, true}, {64, 2, true}, {5, 3, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tasks << " tasks, " << c.extraThreads << " threads");
        ThreadsGuard guard(c.extraThreads);
        Reports reports;
        Progress progress(&Reports::report, &reports, 1, 0);
        // Seven tasks of 100 adds make 700 adds and so 70 reports.
        SharedProgress shared(progress, 10);
        std::vector<std::atomic<int>> runs(c.tasks);
        std::atomic<bool> otherThread{false};
        const std::thread::id caller = std::this_thread::get_id();
        const bool done = parallelFor(c.tasks, c.threaded, shared, [&](size_t k) {
            runs[k].fetch_add(1);
            if (std::this_thread::get_id() != caller) otherThread = true;
            for (int step = 0; step < 100; ++step) shared.add(1);
        });
        EXPECT_TRUE(done);
        for (size_t k = 0; k < c.tasks; ++k) EXPECT_EQ(runs[k].load(), 1) << "task " << k;
        // 100 steps a task, every 10 one report: all of them, from the calling thread.
        EXPECT_EQ(reports.count, 10 * c.tasks);
        EXPECT_FALSE(reports.foreign);
        if (!c.threaded) {
            EXPECT_FALSE(otherThread.load());
        }
    }
}

// A stop answered to the owner's report ends every task at its next step, and the call
// returns with every thread ended.
TEST(ParallelFor, AStopReachesEveryThread) {
    ThreadsGuard guard(3);
    Reports reports;
    reports.stopAt = 3;
    Progress progress(&Reports::report, &reports, 1, 0);
    SharedProgress shared(progress);
    std::atomic<uint64_t> steps{0};
    // After the third report answers stop, add returns false and each task returns, so steps stays
    // far below four million.
    const bool done = parallelFor(4, true, shared, [&](size_t) {
        for (int step = 0; step < 1000000; ++step) {
            steps.fetch_add(1);
            if (!shared.add(1)) return;
            std::this_thread::yield();
        }
    });
    EXPECT_FALSE(done);
    EXPECT_EQ(reports.count, 3u);
    EXPECT_LT(steps.load(), 4000000u);
    EXPECT_TRUE(shared.stopped());
}

TEST(ParallelFor, ShortWorkStaysOnOneThread) {
    // With 0 the threshold is kParallelMinimumFrames, as the first two checks show; 100 overrides
    // it, and the last call puts it back for later tests.
    setParallelMinimumFramesForTesting(0);
    EXPECT_FALSE(worthThreads(kParallelMinimumFrames - 1));
    EXPECT_TRUE(worthThreads(kParallelMinimumFrames));
    setParallelMinimumFramesForTesting(100);
    EXPECT_TRUE(worthThreads(100));
    setParallelMinimumFramesForTesting(0);
}

}  // namespace
}  // namespace quiramo
