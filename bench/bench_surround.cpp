// The Cantor 51 upmix and the QS decoder as stage operations over a whole 10-minute 96 kHz
// side (57.6 M frames, stereo in, six channels out: 0.92 GB read, 2.76 GB written), with
// two floors beside each to show where the time goes:
//   - "Sections": the stage's recurrences alone, nothing written but one sum per frame;
//   - "SixChannelWrites": the stage's reads and six-channel writes with the recurrences
//     replaced by plain arithmetic.
// The buffers are touched once before timing, as the pipeline hands them over.
//
// Run: bench_surround   (each case takes a few seconds; ns per frame in the "frame" column)

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>

#include "dsp/Design.h"
#include "dsp/Sections.h"
#include "record/AudioFile.h"
#include "record/Catalogue.h"
#include "spatial/CantorSurround.h"
#include "spatial/Hilbert.h"

namespace {

using namespace quiramo;

constexpr uint64_t kSideFrames = 10ull * 60 * 96000;

struct Side {
    AudioFile job{"/bench/side.wav", false, false};
    Side() {
        job.srcChannels = 2;
        job.dstChannels_1 = job.dstChannels_2 = 6;
        job.dstFrames = static_cast<uint32_t>(kSideFrames);
        job.dstFrameRate = 96000.0;
        job.srcSampleBits = job.dstSampleBits = 24;
        job.ccc = 5.0;
        if (!job.audioBuf_0.allocate(kSideFrames * 2) || !job.audioBuf_1.allocate(kSideFrames * 6))
            std::abort();
        for (double& x : job.audioBuf_1) x = 1.0;  // no case pays the first-touch page faults
        uint64_t state = 0x9E3779B97F4A7C15ull;
        for (double& x : job.audioBuf_0) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            x = static_cast<double>(static_cast<int32_t>(state >> 40) - (1 << 23));
        }
    }
};

Side& side() {
    static Side s;
    return s;
}

void perFrame(benchmark::State& state) {
    state.counters["frame"] =
        benchmark::Counter(static_cast<double>(kSideFrames),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void stage(benchmark::State& state, uint64_t type) {
    Side& s = side();
    s.job.filterType_1 = type;
    for (auto _ : state) {
        type == catalogue::kTypeQS ? Hilbert(s.job, 1) : CantorSurround(s.job, 1);
        if (s.job.error != 0) state.SkipWithError("stage failed");
        benchmark::ClobberMemory();
    }
    perFrame(state);
}

void BM_Cantor51Stage(benchmark::State& state) {
    stage(state, catalogue::kTypeCN51);
}
BENCHMARK(BM_Cantor51Stage)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_QsStage(benchmark::State& state) {
    stage(state, catalogue::kTypeQS);
}
BENCHMARK(BM_QsStage)->Unit(benchmark::kMillisecond)->Iterations(3);

// The three Cantor sections (centre high-pass, LFE low-pass, surround low-pass) alone.
void BM_Cantor51Sections(benchmark::State& state) {
    const double* in = side().job.audioBuf_0.data();
    const dsp::Section hp = {0.9384734533422353, -0.9384734533422353, 0, 0.8769764629982587, 0};
    const dsp::Section lp = {1.710305414e-06, 3.420610827e-06, 1.710305414e-06, 1.996297044647,
                             -0.996303885868655};
    const dsp::Section sp = {0.1417090336088375, 0.1417090336088375, 0, 0.7165898660956543, 0};
    for (auto _ : state) {
        dsp::SectionState a, b, c;
        double sum = 0;
        for (uint64_t n = 0; n < kSideFrames; ++n) {
            const double m = (in[2 * n] + in[2 * n + 1]) / 2, d = (in[2 * n] - in[2 * n + 1]) / 2;
            sum += a.step(hp, m) + b.step(lp, m) + c.step(sp, d);
        }
        benchmark::DoNotOptimize(sum);
    }
    perFrame(state);
}
BENCHMARK(BM_Cantor51Sections)->Unit(benchmark::kMillisecond)->Iterations(3);

// The four all-pass chains of the phase splitter alone.
void BM_QsSections(benchmark::State& state) {
    const double* in = side().job.audioBuf_0.data();
    const PhaseSplitter net = phaseSplitter(dsp::StageRate::r96000);
    for (auto _ : state) {
        dsp::SectionState a, b, c, d;
        double sum = 0;
        for (uint64_t n = 0; n < kSideFrames; ++n) {
            sum += a.step(net.a, in[2 * n]) + b.step(net.b, in[2 * n]) + c.step(net.a, in[2 * n + 1]) +
                   d.step(net.b, in[2 * n + 1]);
        }
        benchmark::DoNotOptimize(sum);
    }
    perFrame(state);
}
BENCHMARK(BM_QsSections)->Unit(benchmark::kMillisecond)->Iterations(3);

// Reading the stereo side and writing six channels of plain sums: the memory floor.
void BM_SixChannelWrites(benchmark::State& state) {
    const double* in = side().job.audioBuf_0.data();
    double* out = side().job.audioBuf_1.data();
    for (auto _ : state) {
        for (uint64_t n = 0; n < kSideFrames; ++n) {
            const double l = in[2 * n], r = in[2 * n + 1];
            double* o = out + 6 * n;
            o[0] = l;
            o[1] = r;
            o[2] = 0.5 * (l + r);
            o[3] = -(l + r);
            o[4] = 0.4 * (l - r);
            o[5] = -0.4 * (l - r);
        }
        benchmark::ClobberMemory();
    }
    perFrame(state);
}
BENCHMARK(BM_SixChannelWrites)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
