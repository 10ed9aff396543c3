#pragma once
// Work that falls into independent tasks (one per channel, say) spread over the processor's
// cores. The calling thread takes part, and it alone reports progress: the other threads add
// the steps they have done to a shared count, which the caller turns into reports, and a stop
// answered there reaches every thread at its next step. Each task runs as it would alone, so
// the results do not depend on how many threads there are.
//
// Threads pay only on long tracks: below kParallelMinimumFrames the tasks run one after the
// other on the calling thread. The extra threads come from one allowance for the whole
// process (the cores less one), so several files converted at once do not oversubscribe the
// processor: a pass that finds the allowance spent runs on its own thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/Progress.h"

namespace quiramo {

// About a second of audio.
inline constexpr uint64_t kParallelMinimumFrames = 48000;

// Whether work on `frames` frames is long enough to share out.
bool worthThreads(uint64_t frames);

// Tests lower the threshold to reach the threaded code with short signals, and cap the extra
// threads (0: the cores less one, the default).
void setParallelMinimumFramesForTesting(uint64_t frames);
void setParallelThreadsForTesting(unsigned extraThreads);

// The progress of one pass shared by the threads working on it.
class SharedProgress {
  public:
    // Every `divisor` steps added count as one step of `progress` (the tasks together may
    // take more steps than the single pass reports).
    SharedProgress(Progress& progress, uint64_t divisor = 1);

    // Adds n steps done by the calling thread; the owner reports what all have done. False
    // when the work is to stop.
    bool add(uint64_t n);
    // Stops every task at its next add (an allocation failure, for instance).
    void stop() { stop_.store(true, std::memory_order_relaxed); }
    bool stopped() const { return stop_.load(std::memory_order_relaxed); }
    // On the owner's thread: reports what has been added so far.
    bool report();

  private:
    Progress& progress_;
    uint64_t divisor_;
    std::atomic<uint64_t> done_{0};
    uint64_t reported_ = 0;
    std::atomic<bool> stop_{false};
    const void* owner_;
};

// Runs task(k) for every k in [0, count), on extra threads as well when `threaded`; returns
// when all have ended. The caller is the thread that made `shared`: while waiting for the
// others it keeps `shared` reporting, so progress and stops go on. False when `shared` was
// stopped (the tasks not yet begun are then skipped).
bool parallelFor(size_t count, bool threaded, SharedProgress& shared,
                 const std::function<void(size_t)>& task);

}  // namespace quiramo
