/*
 * Hands out uniform 32-bit values, from an installed test source when one is set and otherwise
 * from a generator private to each thread, created and seeded on its first use in that thread. The
 * bulk form draws from the same per-thread sequence as single calls, so mixing the two neither
 * repeats nor skips values.
 */
#include "platform/Random.h"

#include <sys/random.h>

#include <atomic>
#include <chrono>
#include <cstring>

namespace quiramo::platform {
namespace {

struct Xoshiro128 {
    uint32_t s[4];

    Xoshiro128() {
        uint8_t seed[sizeof s];
        size_t got = 0;
        // getrandom may return fewer bytes than asked, so the loop asks again for the rest; a zero
        // or negative return ends it, and the clock then fills the whole seed.
        while (got < sizeof seed) {
            const ssize_t n = getrandom(seed + got, sizeof seed - got, 0);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (got < sizeof seed) {
            // getrandom is unavailable: the clock still gives distinct seeds per thread.
            const auto t = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
            // Byte i takes byte i % 8 of the clock count, so the 16 seed bytes hold its eight
            // bytes twice.
            for (size_t i = 0; i < sizeof seed; ++i)
                seed[i] = static_cast<uint8_t>(t >> ((i % 8) * 8)) ^ 0x5A;
        }
        std::memcpy(s, seed, sizeof s);
        if ((s[0] | s[1] | s[2] | s[3]) == 0) s[0] = 1;  // the all-zero state never leaves zero
    }

    static uint32_t rotl(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }

    uint32_t next() {
        const uint32_t result = rotl(s[1] * 5, 7) * 9;
        const uint32_t t = s[1] << 9;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = rotl(s[3], 11);
        return result;
    }
};

std::atomic<RandomSource*> gOverride{nullptr};

Xoshiro128& threadGenerator() {
    thread_local Xoshiro128 generator;
    return generator;
}

}  // namespace

uint32_t random32() {
    // The acquire load pairs with the exchange in setRandomSourceForTesting.
    if (RandomSource* source = gOverride.load(std::memory_order_acquire)) return source->next();
    return threadGenerator().next();
}

void random32(uint32_t* out, size_t n) {
    if (RandomSource* source = gOverride.load(std::memory_order_acquire)) {
        for (size_t i = 0; i < n; ++i) out[i] = source->next();
        return;
    }
    // The state lives in registers for the run and goes back once.
    Xoshiro128& shared = threadGenerator();
    // Writing the copy back lets the next call continue where this run stopped; n of 0 leaves the
    // state unchanged.
    Xoshiro128 generator = shared;
    for (size_t i = 0; i < n; ++i) out[i] = generator.next();
    shared = generator;
}

RandomSource* setRandomSourceForTesting(RandomSource* source) {
    return gOverride.exchange(source, std::memory_order_acq_rel);
}

}  // namespace quiramo::platform
