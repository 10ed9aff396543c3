// The filter kernels over a whole 10-minute 96 kHz stereo side (57.6 M frames).
//
// Biquad: the recurrence bounds a scalar section, so one channel after the other is
// compared with both channels as independent chains in one loop (same bits, same reports).
// FIR: the 63-tap convolution of its one caller, the blocked direct form against a plain
// one-output-at-a-time sum, on one minute of the same audio to keep the run short.
//
// Cascades: the toolkit's passes (dsp/Sections.h) over the same side, reported in ns per
// frame: zero-phase cascades of 1 and 10 sections (the shape of a restoration filter bank), forward
// cascades of 1, 2, 3 and 10 sections over the stereo side, and 10 sections over one lane
// and over a minute of six channels.
//
// Run: bench_filters --benchmark_filter=Biquad   (each case takes a few seconds)
//      bench_filters --benchmark_filter=Cascade

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "core/Buffer.h"
#include "dsp/Design.h"
#include "dsp/FilterPrimitives.h"
#include "dsp/Sections.h"

namespace {

using namespace quiramo;

constexpr uint64_t kSideFrames = 10ull * 60 * 96000;
constexpr uint64_t kMinuteFrames = 60ull * 96000;
constexpr uint32_t kChannels = 2;

struct Side {
    SampleBuffer in, out;
    Side() {
        if (!in.allocate(kSideFrames * kChannels) || !out.allocate(kSideFrames * kChannels)) std::abort();
        // Touch the output once so that no case pays the first-touch page faults.
        for (double& x : out) x = 1.0;
        // 24-bit-scale noise from a cheap generator: the filter's speed does not depend on it.
        uint64_t state = 0x9E3779B97F4A7C15ull;
        for (double& x : in) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            x = static_cast<double>(static_cast<int32_t>(state >> 40) - (1 << 23));
        }
    }
};

Side& side() {
    static Side s;
    return s;
}

// Time per frame as a counter; every case has it, so that the CSV report can hold them all.
void perFrame(benchmark::State& state, uint64_t frames) {
    state.counters["per_frame"] =
        benchmark::Counter(static_cast<double>(frames),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A progress that fires once per hundredth, as the callers set it, and never stops.
Progress hundredths(uint64_t steps) {
    return Progress([](void*, unsigned) { return true; }, nullptr, progressInterval(steps), 0);
}

// 2nd-order low-pass at 1 kHz, 96 kHz (bilinear Butterworth), feedback terms added.
dsp::BiquadCoefficients lowPass() {
    const double k = std::tan(std::numbers::pi * 1000.0 / 96000.0);
    const double norm = 1.0 / (1.0 + std::numbers::sqrt2 * k + k * k);
    const double b0 = k * k * norm;
    return {b0, 2.0 * b0, b0, -2.0 * (k * k - 1.0) * norm, -(1.0 - std::numbers::sqrt2 * k + k * k) * norm};
}

void BM_BiquadOneChannelAtATime(benchmark::State& state) {
    Side& s = side();
    const auto k = lowPass();
    for (auto _ : state) {
        Progress p = hundredths(kSideFrames * kChannels);
        for (uint32_t c = 0; c < kChannels; ++c) {
            dsp::biquadOneChannel(s.in.data(), s.out.data(), kSideFrames, kChannels, c, k, false, p);
        }
        benchmark::DoNotOptimize(s.out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kSideFrames * kChannels));
    perFrame(state, kSideFrames);
}
BENCHMARK(BM_BiquadOneChannelAtATime)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BiquadInterleavedChains(benchmark::State& state) {
    Side& s = side();
    const auto k = lowPass();
    for (auto _ : state) {
        Progress p = hundredths(kSideFrames * kChannels);
        dsp::biquad(s.in.data(), s.out.data(), kSideFrames, kChannels, k, false, p);
        benchmark::DoNotOptimize(s.out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kSideFrames * kChannels));
    perFrame(state, kSideFrames);
}
BENCHMARK(BM_BiquadInterleavedChains)->Unit(benchmark::kMillisecond)->Iterations(3);

constexpr uint64_t kTaps = 63;

const double* firTaps() {
    // A windowed-sinc low-pass; the values do not matter for the speed.
    static double taps[kTaps];
    for (uint64_t i = 0; i < kTaps; ++i) {
        const double t = static_cast<double>(i) - (kTaps - 1) / 2.0;
        const double sinc = t == 0.0 ? 0.25 : std::sin(0.25 * std::numbers::pi * t) / (std::numbers::pi * t);
        taps[i] = sinc * (0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * i / (kTaps - 1)));
    }
    return taps;
}

// The baseline: each output sums its taps alone, so every addition waits for the last.
void BM_FirOneOutputAtATime(benchmark::State& state) {
    Side& s = side();
    const double* taps = firTaps();
    const double* in = s.in.data();
    double* out = s.out.data();
    for (auto _ : state) {
        for (uint32_t c = 0; c < kChannels; ++c) {
            for (uint64_t n = 0; n < kMinuteFrames; ++n) {
                double acc = 0.0;
                for (uint64_t k = 0; k < kTaps && k <= n; ++k) acc += taps[k] * in[(n - k) * kChannels + c];
                out[n * kChannels + c] = acc;
            }
        }
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kMinuteFrames * kChannels));
    perFrame(state, kMinuteFrames);
}
BENCHMARK(BM_FirOneOutputAtATime)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FirBlocked(benchmark::State& state) {
    Side& s = side();
    const double* taps = firTaps();
    for (auto _ : state) {
        Progress p = hundredths(kMinuteFrames * kChannels);
        dsp::fir(s.in.data(), s.out.data(), kMinuteFrames, kChannels, taps, kTaps, p);
        benchmark::DoNotOptimize(s.out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kMinuteFrames * kChannels));
    perFrame(state, kMinuteFrames);
}
BENCHMARK(BM_FirBlocked)->Unit(benchmark::kMillisecond)->Iterations(3);

// Ten sections of the kind a restoration chain runs: a rumble high-pass, notches at the
// mains hum and its harmonics, a low shelf and a gentle low-pass.
std::vector<dsp::Section> tenSections() {
    const double fs = 96000.0;
    return {dsp::butterworthHighPass2Hz(19.0, fs), dsp::notchHz(50.0, fs, 10.0),
            dsp::notchHz(100.0, fs, 10.0),         dsp::notchHz(150.0, fs, 10.0),
            dsp::notchHz(200.0, fs, 10.0),         dsp::notchHz(250.0, fs, 10.0),
            dsp::lowShelf2Hz(300.0, fs, -2.0),     dsp::notchHz(300.0, fs, 10.0),
            dsp::lowPass1Hz(20000.0, fs),          dsp::butterworthLowPass2Hz(30000.0, fs)};
}

// The zero-phase cascade over the stereo side (the first range(0) of the ten sections: one
// is the 19 Hz rumble high-pass alone), with a scratch buffer of its size.
void BM_CascadeZeroPhase(benchmark::State& state) {
    Side& s = side();
    static SampleBuffer scratch;
    if (scratch.size() == 0) {
        if (!scratch.allocate(kSideFrames * kChannels)) return state.SkipWithError("memory");
        for (double& x : scratch) x = 1.0;  // no iteration pays the first touch of its pages
    }
    auto sections = tenSections();
    sections.resize(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        Progress p = hundredths(2 * kSideFrames * kChannels);
        dsp::zeroPhaseInterleaved(sections, s.in.data(), scratch.data(), s.out.data(), kSideFrames, kChannels,
                                  p);
        benchmark::DoNotOptimize(s.out.data());
        benchmark::ClobberMemory();
    }
    perFrame(state, kSideFrames);
}
BENCHMARK(BM_CascadeZeroPhase)
    ->ArgName("sections")
    ->Arg(1)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// Forward over the stereo side with the first range(0) of the ten sections.
void BM_CascadeStereo(benchmark::State& state) {
    Side& s = side();
    auto sections = tenSections();
    sections.resize(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        Progress p = hundredths(kSideFrames * kChannels);
        dsp::cascadeInterleaved(sections, s.in.data(), s.out.data(), kSideFrames, kChannels,
                                dsp::Direction::forward, p);
        benchmark::DoNotOptimize(s.out.data());
        benchmark::ClobberMemory();
    }
    perFrame(state, kSideFrames);
}
// The same with the portable passes, as on a processor without AVX.
void BM_CascadeStereoPortable(benchmark::State& state) {
    dsp::setWideVectorsForTesting(false);
    BM_CascadeStereo(state);
    dsp::setWideVectorsForTesting(true);
}

BENCHMARK(BM_CascadeStereo)
    ->ArgName("sections")
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Arg(4)
    ->Arg(5)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

BENCHMARK(BM_CascadeStereoPortable)
    ->ArgName("sections")
    ->Arg(3)
    ->Arg(4)
    ->Arg(5)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// Ten sections over one lane (the left channel of the side), backward.
void BM_CascadeOneLane10(benchmark::State& state) {
    Side& s = side();
    const auto sections = tenSections();
    for (auto _ : state) {
        Progress p = hundredths(kSideFrames);
        dsp::cascade(sections, dsp::channelLane(s.in.data(), kChannels, 0),
                     dsp::channelLane(s.out.data(), kChannels, 0), kSideFrames, dsp::Direction::reverse, p);
        benchmark::DoNotOptimize(s.out.data());
        benchmark::ClobberMemory();
    }
    perFrame(state, kSideFrames);
}
BENCHMARK(BM_CascadeOneLane10)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A minute of six channels (the layout of the surround buffers), range(0) sections.
void BM_CascadeSixChannels(benchmark::State& state) {
    Side& s = side();
    auto sections = tenSections();
    sections.resize(static_cast<size_t>(state.range(0)));
    constexpr uint64_t kFrames = kMinuteFrames * kChannels / 6;  // the side's samples as six channels
    for (auto _ : state) {
        Progress p = hundredths(kFrames * 6);
        dsp::cascadeInterleaved(sections, s.in.data(), s.out.data(), kFrames, 6, dsp::Direction::forward, p);
        benchmark::DoNotOptimize(s.out.data());
        benchmark::ClobberMemory();
    }
    perFrame(state, kFrames);
}
BENCHMARK(BM_CascadeSixChannels)
    ->ArgName("sections")
    ->Arg(1)
    ->Arg(10)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
