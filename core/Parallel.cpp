/*
 * Hands out task indices from one atomic counter to the caller and to extra threads drawn from a
 * process-wide allowance, which each pass returns after joining. SharedProgress recognises its
 * owner by the address of a thread-local tag, so only the thread that built it turns the pooled
 * count into Progress reports. While the extra threads finish, the caller keeps calling report(),
 * at least every 10 ms or on each completion notice.
 */
#include "core/Parallel.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace quiramo {
namespace {

// A function-local static, so it is initialised on first use.
std::atomic<uint64_t>& minimumFrames() {
    static std::atomic<uint64_t> frames{kParallelMinimumFrames};
    return frames;
}

unsigned coresLessOne() {
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency returns 0 when the count is unknown; that case, like one core, leaves
    // no extra threads.
    return cores > 1 ? cores - 1 : 0;
}

// Extra threads not in use by any pass of the process.
std::atomic<int>& allowance() {
    static std::atomic<int> spare{static_cast<int>(coresLessOne())};
    return spare;
}

// Takes up to `wanted` threads from the allowance.
unsigned takeThreads(unsigned wanted) {
    int spare = allowance().load();
    while (spare > 0) {
        const int take = std::min(spare, static_cast<int>(wanted));
        // On failure compare_exchange_weak reloads spare, so the loop retries with the current
        // value: spare 3 with wanted 5 takes 3 and leaves 0.
        if (allowance().compare_exchange_weak(spare, spare - take)) return static_cast<unsigned>(take);
    }
    return 0;
}

// Each thread has its own copy at its own address, and only that address is compared; the value is
// never read.
thread_local const char tOwnerTag = 0;

}  // namespace

bool worthThreads(uint64_t frames) {
    return frames >= minimumFrames().load(std::memory_order_relaxed);
}

void setParallelMinimumFramesForTesting(uint64_t frames) {
    minimumFrames().store(frames == 0 ? kParallelMinimumFrames : frames);
}

void setParallelThreadsForTesting(unsigned extraThreads) {
    // Only between passes: the allowance is then whole.
    allowance().store(static_cast<int>(extraThreads == 0 ? coresLessOne() : extraThreads));
}

SharedProgress::SharedProgress(Progress& progress, uint64_t divisor)
    : progress_(progress), divisor_(divisor == 0 ? 1 : divisor), owner_(&tOwnerTag) {}

bool SharedProgress::add(uint64_t n) {
    done_.fetch_add(n, std::memory_order_relaxed);
    // Only the owning thread calls Progress and touches reported_, which are not atomic; the
    // others only add to done_.
    if (owner_ == &tOwnerTag) return report();
    return !stopped();
}

bool SharedProgress::report() {
    if (stopped()) return false;
    // With divisor 4, 10 steps done give due 2; a later call at 13 steps gives 3 and passes on 1
    // step.
    const uint64_t due = done_.load(std::memory_order_relaxed) / divisor_;
    if (due > reported_) {
        const uint64_t n = due - reported_;
        reported_ = due;
        if (!progress_.steps(n)) {
            stop();
            return false;
        }
    }
    return true;
}

bool parallelFor(size_t count, bool threaded, SharedProgress& shared,
                 const std::function<void(size_t)>& task) {
    // At most count − 1 extra threads, since the caller takes tasks too; a single task stays on
    // the caller.
    const unsigned extra = threaded && count > 1 ? takeThreads(static_cast<unsigned>(count - 1)) : 0;
    std::atomic<size_t> next{0};
    auto work = [&] {
        // Each fetch_add gives an index to one thread only; once stopped, a thread leaves without
        // running the index it drew.
        for (size_t k = next.fetch_add(1); k < count && !shared.stopped(); k = next.fetch_add(1)) task(k);
    };
    std::mutex mutex;
    std::condition_variable ended;
    size_t finished = 0;
    std::vector<std::thread> threads;
    threads.reserve(extra);
    for (unsigned t = 0; t < extra; ++t) {
        try {
            threads.emplace_back([&] {
                work();
                std::lock_guard lock(mutex);
                ++finished;
                ended.notify_one();
            });
        } catch (const std::system_error&) {
            break;  // no thread to be had: the others, and the caller, do the work
        }
    }
    work();
    {
        // Progress and stops go on while the last tasks end on the other threads.
        std::unique_lock lock(mutex);
        while (finished < threads.size()) {
            lock.unlock();
            shared.report();
            lock.lock();
            // The timed wait keeps reports going even when no thread ends; the re-check under the
            // lock avoids waiting after the last notice.
            if (finished < threads.size()) ended.wait_for(lock, std::chrono::milliseconds(10));
        }
    }
    for (std::thread& t : threads) t.join();
    // Gives back all that takeThreads gave, even when fewer threads started.
    allowance().fetch_add(static_cast<int>(extra));
    // Passes on the steps added since the last poll.
    shared.report();
    return !shared.stopped();
}

}  // namespace quiramo
