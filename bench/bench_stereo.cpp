// The crossfeed, width, hum and bass-mono stages alone over a whole 10-minute 96 kHz
// stereo side (57.6 M frames), through their job-level operations as the dispatcher calls
// them, with the progress reports they make. `frame_time` is the CPU time of the process
// per frame (the stages run on the calling thread; CPU time stays meaningful on a busy
// machine, where wall time does not).
//
// Run: bench_stereo --benchmark_filter=HumRemoval   (each case takes seconds)

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>

#include "record/AudioFile.h"
#include "record/Catalogue.h"
#include "restoration/HumRemoval.h"
#include "restoration/SingleFilters.h"
#include "spatial/InnerRoom.h"
#include "spatial/LatticeDelta.h"
#include "spatial/Quernwald.h"

namespace {

using namespace quiramo;
using namespace quiramo::catalogue;

constexpr uint32_t kSideFrames = 10u * 60 * 96000;

// Stage 1 of a 96 kHz stereo job: noise at 24-bit scale in, the output touched once so
// that no case pays the first-touch page faults.
AudioFile& side() {
    static AudioFile* job = [] {
        auto* j = new AudioFile("/music/side.wav", false, false);
        j->srcChannels = j->dstChannels_1 = j->dstChannels_2 = 2;
        j->dstFrames = kSideFrames;
        j->dstFrameRate = 96000.0;
        j->dstSampleBits = 24;
        if (!j->audioBuf_0.allocate(size_t{kSideFrames} * 2) ||
            !j->audioBuf_1.allocate(size_t{kSideFrames} * 2))
            std::abort();
        uint64_t state = 0x9E3779B97F4A7C15ull;
        for (double& x : j->audioBuf_0) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            x = static_cast<double>(static_cast<int32_t>(state >> 40) - (1 << 23)) / 2;
        }
        for (double& x : j->audioBuf_1) x = 1.0;
        return j;
    }();
    return *job;
}

template <void (*... Operations)(AudioFile&, unsigned)>
void stage(benchmark::State& state, uint64_t type) {
    AudioFile& job = side();
    job.filterType_1 = type;
    for (auto _ : state) {
        (Operations(job, 1), ...);
        if (job.error != 0) state.SkipWithError("the stage failed");
        benchmark::DoNotOptimize(job.audioBuf_1.data());
        benchmark::ClobberMemory();
    }
    state.counters["frame_time"] =
        benchmark::Counter(static_cast<double>(kSideFrames),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Quernwald(benchmark::State& s) {
    stage<Quernwald>(s, kTypeQW);
}
void BM_QuernwaldTSym(benchmark::State& s) {
    stage<QuernwaldTSym>(s, kTypeQWT);
}
void BM_LatticeDelta(benchmark::State& s) {
    stage<LatticeDelta>(s, kTypeLD);
}
void BM_InnerRoomWithReverb(benchmark::State& s) {
    stage<InnerRoom, InnerRoomReverb>(s, kTypeIR);
}
void BM_HumRemoval(benchmark::State& s) {
    stage<HumRemoval>(s, kTypeHUM);
}
void BM_HumRemovalBassCompensation(benchmark::State& s) {
    stage<HumRemoval>(s, kTypeHUMB);
}
void BM_KestrelOne(benchmark::State& s) {
    stage<KestrelOneFilter>(s, kTypeKO);
}
void BM_Unlimiting(benchmark::State& s) {
    stage<Unlimiting>(s, kTypeUNL);
}

BENCHMARK(BM_Quernwald)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();
BENCHMARK(BM_QuernwaldTSym)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();
BENCHMARK(BM_LatticeDelta)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();
BENCHMARK(BM_InnerRoomWithReverb)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();
BENCHMARK(BM_HumRemoval)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();
BENCHMARK(BM_HumRemovalBassCompensation)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_KestrelOne)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();
BENCHMARK(BM_Unlimiting)->Unit(benchmark::kMillisecond)->Iterations(3)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
