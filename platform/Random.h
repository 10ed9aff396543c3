#pragma once
// Uniform 32-bit random values for dither and noise simulation. Each thread runs its own
// xoshiro128** generator seeded from getrandom(2): the kernel's entropy gives unpredictable
// seeds, the generator gives the hundreds of millions of values a long file needs quickly.
//
// Tests install a source of their own (setRandomSourceForTesting) so that noise and dither
// come out the same on every run and a reference computation can draw the same values.

#include <cstddef>
#include <cstdint>

namespace quiramo::platform {

uint32_t random32();
// The next n values of the same sequence at once, for loops over whole files.
void random32(uint32_t* out, size_t n);

// A replacement source of uniform 32-bit values.
class RandomSource {
  public:
    virtual ~RandomSource() = default;
    virtual uint32_t next() = 0;
};

// Every thread draws from `source` until it is replaced or reset with nullptr. The source
// must outlive its installation and is not synchronised: a test draws from one thread at a
// time. Returns the source installed before.
RandomSource* setRandomSourceForTesting(RandomSource* source);

// A repeatable source: SplitMix64 from a seed, the upper 32 bits of each value.
class SeededRandomSource : public RandomSource {
  public:
    explicit SeededRandomSource(uint64_t seed) : state_(seed) {}
    uint32_t next() override {
        state_ += 0x9E3779B97F4A7C15ull;
        uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
    }

  private:
    uint64_t state_;
};

// Installs a source for the lifetime of the object and puts the previous one back.
class ScopedRandomSource {
  public:
    explicit ScopedRandomSource(RandomSource& source) : previous_(setRandomSourceForTesting(&source)) {}
    ~ScopedRandomSource() { setRandomSourceForTesting(previous_); }
    ScopedRandomSource(const ScopedRandomSource&) = delete;
    ScopedRandomSource& operator=(const ScopedRandomSource&) = delete;

  private:
    RandomSource* previous_;
};

}  // namespace quiramo::platform
