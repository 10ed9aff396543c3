// Replay equalisation over a whole 10-minute 96 kHz 24-bit stereo side (57.6 M frames):
// the phonograph equalisation stage with the RIAA curve and the zero-phase rumble filter
// (its scratch buffer taken and given back each run, as in a conversion), the same without
// the rumble filter, and the RIAA recording curve and a tape conversion for comparison.
// The restoration stages of the phonograph chain are switched off.
//
// Run: bench_replay   (each case takes a few seconds)

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "core/Buffer.h"
#include "record/AudioFile.h"
#include "record/Catalogue.h"
#include "restoration/PhonographAntiEQ.h"
#include "restoration/PhonographEQ.h"
#include "restoration/TapeEQ.h"

namespace {

using namespace quiramo;

constexpr uint32_t kSideFrames = 10u * 60 * 96000;

// One job holding the side, reused by every case: the operations leave their input as it
// is when no restoration stage runs.
AudioFile& side() {
    static std::unique_ptr<AudioFile> job = [] {
        auto j = std::make_unique<AudioFile>("/bench/side.wav", false, false);
        j->srcChannels = j->dstChannels_1 = j->dstChannels_2 = 2;
        j->dstFrames = kSideFrames;
        j->dstFrameRate = 96000.0;
        j->dstSampleBits = 24;
        j->useGainRanging = j->useCartridgeBalance = j->useDiscEchoRemoval = j->useLpDistortionCancel = false;
        j->useKestrelOne = j->useHumFilter = false;
        j->phonographPopClick = j->phonographScratch = 1;
        if (!j->audioBuf_0.allocate(size_t{kSideFrames} * 2) ||
            !j->audioBuf_1.allocate(size_t{kSideFrames} * 2))
            std::abort();
        // 24-bit-scale noise from a cheap generator: the filters' speed does not depend on it.
        uint64_t state = 0x9E3779B97F4A7C15ull;
        for (double& x : j->audioBuf_0) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            x = static_cast<double>(static_cast<int32_t>(state >> 40) - (1 << 23));
        }
        for (double& x : j->audioBuf_1) x = 1.0;  // no case pays the output's first touch
        return j;
    }();
    return *job;
}

void runStage(benchmark::State& state, void (*operation)(AudioFile&, unsigned), uint64_t type, bool rumble) {
    AudioFile& job = side();
    job.filterType_1 = type;
    job.useRumbleFilter = rumble;
    for (auto _ : state) {
        operation(job, 1);
        if (job.error != 0) state.SkipWithError("the operation failed");
        benchmark::DoNotOptimize(job.audioBuf_1.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSideFrames);
}

void BM_PhonographEqRiaaAndRumble(benchmark::State& state) {
    runStage(state, PhonographEQ, catalogue::kTypePA1, true);
}
BENCHMARK(BM_PhonographEqRiaaAndRumble)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PhonographEqRiaa(benchmark::State& state) {
    runStage(state, PhonographEQ, catalogue::kTypePA1, false);
}
BENCHMARK(BM_PhonographEqRiaa)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RumbleFilterAlone(benchmark::State& state) {
    runStage(state, PhonographEQ, catalogue::kTypeRF, true);
}
BENCHMARK(BM_RumbleFilterAlone)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RiaaRecordingCurve(benchmark::State& state) {
    runStage(state, PhonographAntiEQ, catalogue::kTypePZ1, false);
}
BENCHMARK(BM_RiaaRecordingCurve)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_TapeConversion(benchmark::State& state) {
    runStage(state, TapeEQ, catalogue::kTypeTA, false);
}
BENCHMARK(BM_TapeConversion)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
