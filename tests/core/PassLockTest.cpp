#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "core/PassLock.h"

namespace quiramo {
namespace {

// Turns are served in the order they were taken, whatever order the threads reach the lock
// in, and an abandoned turn is skipped without anyone waiting for it.
TEST(PassLock, ServesTurnsInTakingOrderAndSkipsAbandonedOnes) {
    PassLock lock;
    constexpr int kPasses = 64;
    std::vector<uint64_t> tickets;
    for (int i = 0; i < kPasses; ++i) tickets.push_back(lock.take());
    std::mutex orderMutex;
    std::vector<uint64_t> order;
    std::vector<std::thread> threads;
    // Started last-first, so most threads wait before their turn comes.
    for (int i = kPasses - 1; i >= 0; --i) {
        if (i % 7 == 3) continue;  // these passes never start
        threads.emplace_back([&, t = tickets[i]] {
            lock.waitTurn(t);
            {
                std::lock_guard g(orderMutex);
                order.push_back(t);
            }
            lock.endTurn();
        });
    }
    for (int i = 0; i < kPasses; ++i) {
        if (i % 7 == 3) lock.abandon(tickets[i]);
    }
    for (auto& t : threads) t.join();
    std::vector<uint64_t> expected;
    for (int i = 0; i < kPasses; ++i) {
        if (i % 7 != 3) expected.push_back(tickets[i]);
    }
    EXPECT_EQ(order, expected);
    // The lock is free again for a new pass.
    const uint64_t next = lock.take();
    lock.waitTurn(next);
    lock.endTurn();
}

}  // namespace
}  // namespace quiramo
