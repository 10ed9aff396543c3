// Pop/click and crackle removal over a whole 10-minute 96 kHz 24-bit stereo side (57.6 M
// frames): the synthetic needle-drop of the tests (programme at about −20 dBFS with a click
// every 60 to 90 ms). Each iteration restores the dirty side first, untimed; the stage's own
// working memory (a byte per frame, and the low band in crackle mode) is part of the time, as
// it is in a conversion.
//
// Run: bench_popclick   (frame_time is the time per stereo frame, in seconds)

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>

#include "core/Buffer.h"
#include "record/AudioFile.h"
#include "restoration/PopClick.h"
#include "tests/restoration/NeedleDrop.h"

namespace {

using namespace quiramo;

constexpr double kRate = 96000.0;
constexpr double kSeconds = 600.0;

struct Side {
    uint64_t frames = 0;
    SampleBuffer dirty, work;
    Side() {
        test::NeedleDrop drop = test::needleDrop(kRate, kSeconds, 7, false);
        frames = drop.frames;
        if (!dirty.allocate(drop.dirty.size()) || !work.allocate(drop.dirty.size())) std::abort();
        std::copy(drop.dirty.begin(), drop.dirty.end(), dirty.begin());
    }
};

Side& side() {
    static Side s;
    return s;
}

void run(benchmark::State& state, bool crackle, double ccc) {
    Side& s = side();
    AudioFile job("/bench/side.wav", false, false);
    job.dstFrames = static_cast<uint32_t>(s.frames);
    job.dstFrameRate = kRate;
    job.dstSampleBits = 24;
    job.ccc = ccc;
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(s.dirty.begin(), s.dirty.end(), s.work.begin());
        state.ResumeTiming();
        if (!PopClick_Crackle(job, s.work.data(), !crackle, crackle)) state.SkipWithError("pop/click failed");
        benchmark::ClobberMemory();
    }
    state.counters["frame_time"] =
        benchmark::Counter(static_cast<double>(s.frames),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Both passes (channels not nearly mono), and the second pass alone.
void BM_PopClick(benchmark::State& state) {
    run(state, false, 0.0);
}
void BM_PopClickSecondPassOnly(benchmark::State& state) {
    run(state, false, 25.0);
}
void BM_Crackle(benchmark::State& state) {
    run(state, true, 0.0);
}

BENCHMARK(BM_PopClick)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PopClickSecondPassOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Crackle)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
