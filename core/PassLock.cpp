#include "core/PassLock.h"

namespace quiramo {

uint64_t PassLock::take() {
    std::lock_guard lock(mutex_);
    return next_++;
}

void PassLock::waitTurn(uint64_t t) {
    std::unique_lock lock(mutex_);
    if (serving_ == t) return;
    std::condition_variable mine;
    waiters_[t] = &mine;
    mine.wait(lock, [&] { return serving_ == t; });
    waiters_.erase(t);
}

void PassLock::endTurn() {
    std::lock_guard lock(mutex_);
    ++serving_;
    advance();
}

void PassLock::abandon(uint64_t t) {
    std::lock_guard lock(mutex_);
    abandoned_.insert(t);
    advance();
}

void PassLock::advance() {
    for (auto it = abandoned_.find(serving_); it != abandoned_.end(); it = abandoned_.find(serving_)) {
        abandoned_.erase(it);
        ++serving_;
    }
    // Notified with the mutex held: the waiter's condition lives on its stack and is gone
    // as soon as it has seen its turn.
    if (auto w = waiters_.find(serving_); w != waiters_.end()) w->second->notify_one();
}

}  // namespace quiramo
