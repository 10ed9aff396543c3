// The wow stage alone over a whole 10-minute 96 kHz stereo side (57.6 M frames), and its
// three steps apart: detection (the filter chain at the full and the decimated rates),
// locking (zero crossings, fit, synthesis of the control) and correction (whole frames
// moved per 10 ms chunk).
//
// The side is noise whose channel balance swings once per revolution at 33⅓ rpm, so the
// detector locks and every step runs. Each iteration starts from the same audio; restoring
// it is not timed.
//
// Run: bench_wow   (each case takes a few seconds; the side needs about 4 GB)

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>

#include "core/Buffer.h"
#include "platform/Log.h"
#include "record/AudioFile.h"
#include "restoration/Wow.h"

namespace {

using namespace quiramo;

constexpr double kRate = 96000.0;
constexpr uint64_t kSideFrames = 10ull * 60 * 96000;
constexpr uint64_t kSamples = kSideFrames * 2;

struct Side {
    SampleBuffer pristine, work, a, b;
    Side() {
        // The locking step logs every crossing; the system log is not what is timed.
        platform::setLogSink(platform::makeNullSink());
        if (!pristine.allocate(kSamples) || !work.allocate(kSamples) || !a.allocate(kSamples) ||
            !b.allocate(kSamples))
            std::abort();
        uint64_t state = 0x9E3779B97F4A7C15ull;
        const double revolutionsPerFrame = 100.0 / 3.0 / 60.0 / kRate;
        for (uint64_t n = 0; n < kSideFrames; ++n) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            const double noise = static_cast<double>(static_cast<int32_t>(state >> 40) - (1 << 23)) * 0.1;
            const double swing =
                0.06 * std::sin(2.0 * std::numbers::pi * revolutionsPerFrame * static_cast<double>(n));
            pristine[2 * n] = (1.0 - swing) * noise;
            pristine[2 * n + 1] = (1.0 + swing) * noise;
        }
        // Touch every buffer once so that no case pays the first-touch page faults.
        std::copy(pristine.begin(), pristine.end(), work.begin());
        std::fill(a.begin(), a.end(), 0.0);
        std::fill(b.begin(), b.end(), 0.0);
    }
};

Side& side() {
    static Side s;
    return s;
}

struct Job {
    AudioFile file{"side.wav", false, false};
    Job() {
        file.dstFrames = static_cast<uint32_t>(kSideFrames);
        file.dstFrameRate = kRate;
        file.rotationalSpeedWow = 1;
        file.tonearmSwayWow = 1.0;
        file.startDiameterWow = 300.0;
        file.stopDiameterWow = 120.0;
    }
};

void restore(benchmark::State& state, Side& s) {
    state.PauseTiming();
    std::copy(s.pristine.begin(), s.pristine.end(), s.work.begin());
    state.ResumeTiming();
}

void BM_WowStage(benchmark::State& state) {
    Side& s = side();
    for (auto _ : state) {
        restore(state, s);
        Job job;
        if (!WowCorrection(job.file, s.work) || job.file.warning != 0) state.SkipWithError("no lock");
        benchmark::DoNotOptimize(s.work.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kSideFrames));
}
BENCHMARK(BM_WowStage)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_WowDetection(benchmark::State& state) {
    Side& s = side();
    for (auto _ : state) {
        Job job;
        WowDetection(job.file, s.pristine.data(), s.a.data(), s.b.data());
        benchmark::DoNotOptimize(s.a.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kSideFrames));
}
BENCHMARK(BM_WowDetection)->Unit(benchmark::kMillisecond)->Iterations(2);

// After the detection case: `a` holds the detected control.
void BM_WowLocking(benchmark::State& state) {
    Side& s = side();
    for (auto _ : state) {
        Job job;
        if (!ControlSinWaveFit(job.file, s.a.data(), s.b.data(), kSideFrames, 2))
            state.SkipWithError("no lock");
        benchmark::DoNotOptimize(s.b.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kSideFrames));
}
BENCHMARK(BM_WowLocking)->Unit(benchmark::kMillisecond)->Iterations(2);

// After the locking case: `b` holds the synthetic control.
void BM_WowCorrectFromControl(benchmark::State& state) {
    Side& s = side();
    for (auto _ : state) {
        restore(state, s);
        Job job;
        WowCorrectFromControl(job.file, s.work, s.b.data(), 2);
        benchmark::DoNotOptimize(s.work.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kSideFrames));
}
BENCHMARK(BM_WowCorrectFromControl)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
