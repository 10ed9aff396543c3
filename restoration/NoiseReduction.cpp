/*
 * Single-ended noise-reduction decoders run as enhancement stages. Each checks the stage type,
 * channel counts and frame rate, opens a StageScope, and completes it only when its decoding loop
 * finishes without a stop. The cassette path first scans its two lanes for their peak to set the
 * limiter threshold, then decodes in one causal pass. The Cat 22 path takes its threshold from the
 * job's tone level and sample bits, so it needs only one pass. Both share BandLimiter and index
 * fixed per-rate coefficient tables by the rate that dsp::stageRate resolves.
 */
#include "restoration/NoiseReduction.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "dsp/Design.h"
#include "dsp/Sections.h"
#include "platform/Assert.h"
#include "platform/Log.h"
#include "record/AudioFile.h"
#include "record/Catalogue.h"
#include "record/Stage.h"

namespace quiramo {
namespace {

using namespace catalogue;
using dsp::Section;
using dsp::SectionState;

// Holds a band below the threshold: instant attack, release at 192 dB per second.
class BandLimiter {
  public:
    // release_ is the per-sample gain growth of 192/frameRate dB, about 0.00435 dB (a factor near
    // 1.0005) at 44100 Hz, so a gain of 0.25 (−12 dB) takes about 63 ms to climb back to 1.
    BandLimiter(double threshold, double frameRate)
        : threshold_(threshold), release_(std::pow(10.0, (192.0 / frameRate) / 20.0)) {}

    // Release is applied before the new sample is measured, so a loud sample sets the gain to
    // exactly threshold/|y| and holds the output at the threshold: with threshold 0.1 and y 0.4
    // the gain becomes 0.25 and 0.1 comes out.
    double operator()(double y) {
        if (gain_ < 1.0) gain_ *= release_;
        const double level = std::fabs(y);
        if (level > threshold_ && threshold_ / level < gain_) gain_ = threshold_ / level;
        if (gain_ < 1.0) return y * gain_;
        // Once the growing gain reaches or passes 1 it is clamped there, and the sample passes
        // unchanged.
        gain_ = 1.0;
        return y;
    }

  private:
    double threshold_;
    double release_;
    // Starts at unity, so samples pass untouched until one exceeds the threshold.
    double gain_ = 1.0;
};

// ---- Cassette ---------------------------------------------------------------------------

// y = p·y[n−1] + b·(x − x[n−1]): first-order high-pass, 1500 Hz.
constexpr Section cassetteHighPass(double p, double b) {
    // A numerator of b and −b with zero second-order terms makes the section first order.
    return {b, -b, 0.0, p, 0.0};
}
// Indexed by the resolved stage rate in the order of the comments; only these four rates have a
// band.
constexpr dsp::PerRate<Section> kCassetteBand{{
    cassetteHighPass(0.806251574764, 0.903125787382),  // 44100 Hz
    cassetteHighPass(0.820678790829, 0.910339395414),  // 48000 Hz
    cassetteHighPass(0.898471016327, 0.949235508164),  // 88200 Hz
    cassetteHighPass(0.906347169019, 0.95317358451),   // 96000 Hz
}};
constexpr double kCassetteThresholdShare = 0.1;  // 20 dB below the peak
// A quiet band stays below the threshold and passes whole, so halving it drops quiet high
// frequencies by about 6 dB, while a band ten times the threshold is held at it and loses only
// half the threshold.
constexpr double kCassetteBandShare = 0.5;

// Two channels, each read from `in` with stride `inStride` and written to `out` with
// stride `outStride` (the same memory for the surround pair, decoded in place).
struct Lanes {
    const double* in;
    size_t inStride;
    double* out;
    size_t outStride;
};

// Takes the largest absolute sample of either lane; on a stop it sets stopped and returns the
// partial peak, which the caller discards.
double peakOf(const Lanes& lanes, uint64_t frames, Progress& progress, bool& stopped) {
    double peak = 0.0;
    for (uint64_t n = 0; n < frames; ++n) {
        const double* x = lanes.in + n * lanes.inStride;
        peak = std::fmax(peak, std::fmax(std::fabs(x[0]), std::fabs(x[1])));
        if (!progress.step()) {
            stopped = true;
            return peak;
        }
    }
    return peak;
}

// The band, its limiting, halving and subtraction are all causal, so they run in one pass,
// sample by sample, with the two channels as independent chains.
bool cassetteDecode(const Lanes& lanes, uint64_t frames, const Section& band, double threshold,
                    double frameRate, Progress& progress) {
    // Each channel keeps its own filter state and limiter, so the two lanes never influence each
    // other.
    SectionState hp[2];
    BandLimiter limit[2] = {{threshold, frameRate}, {threshold, frameRate}};
    for (uint64_t n = 0; n < frames; ++n) {
        const double* x = lanes.in + n * lanes.inStride;
        double* y = lanes.out + n * lanes.outStride;
        // Both inputs are read before either output is written, because for the surround pair in
        // and out are the same memory.
        const double x0 = x[0], x1 = x[1];
        const double b0 = limit[0](hp[0].step(band, x0));
        const double b1 = limit[1](hp[1].step(band, x1));
        y[0] = x0 - kCassetteBandShare * b0;
        y[1] = x1 - kCassetteBandShare * b1;
        if (!progress.step()) return false;
    }
    return true;
}

// ---- Cat 22 -----------------------------------------------------------------------------

struct Cat22Filters {
    Section middleHighPass;  // 80 Hz, Q 0.7
    Section middleLowPass;   // 3000 Hz, Q 0.707
    Section highPass;        // 3000 Hz, Q 0.7
};
// The third numerator coefficient repeats the first, the symmetric numerator of a second-order
// low- or high-pass.
constexpr Section biquad(double b0, double b1, double c1, double c2) {
    return {b0, b1, b0, c1, c2};
}
constexpr dsp::PerRate<Cat22Filters> kCat22Filters{{{
    {// 44100 Hz
     biquad(0.991892227898314, -1.98378445579663, 1.98372002308229, -0.983848888510962),
     biquad(0.034784846557547, 0.069569693115095, 1.40745715860903, -0.546596544839218),
     biquad(0.736842990074009, -1.47368598014802, 1.4042736459936, -0.54309831430243)},
    {// 48000 Hz
     biquad(0.992548475142328, -1.98509695028466, 1.98504252672996, -0.985151373839347),
     biquad(0.029953618731641, 0.059907237463282, 1.45419681112249, -0.574011286049052),
     biquad(0.755442973389398, -1.5108859467788, 1.45110603714963, -0.570665856407963)},
    {// 88200 Hz
     biquad(0.995937700002019, -1.99187540000404, 1.99185922639026, -0.991891573617815),
     biquad(0.009891362752989, 0.019782725505978, 1.69957498223399, -0.739140433245947),
     biquad(0.858559037177629, -1.71711807435526, 1.69736111780491, -0.736875030905607)},
    {// 96000 Hz
     biquad(0.996267132785359, -1.99253426557072, 1.99252060889376, -0.992547922247672),
     biquad(0.008442538351666, 0.016885076703332, 1.72374461211416, -0.757514765520822),
     biquad(0.869260929706927, -1.73852185941385, 1.72165722982882, -0.75538648899889)},
}}};
constexpr double kCat22ThresholdBelowToneDb = 22.0;
constexpr double kCat22BandShare = 0.7;

// Both bands of both channels are causal: one pass, four limiters, six sections.
bool cat22Decode(const double* in, double* out, uint64_t frames, const Cat22Filters& f, double threshold,
                 double frameRate, Progress& progress) {
    // The middle band is the 80 Hz high-pass fed into the 3 kHz low-pass, and the high band is a
    // separate 3 kHz high-pass; each band is limited on its own before 0.7 of their sum is
    // subtracted.
    SectionState middleHp[2], middleLp[2], high[2];
    BandLimiter limitMiddle[2] = {{threshold, frameRate}, {threshold, frameRate}};
    BandLimiter limitHigh[2] = {{threshold, frameRate}, {threshold, frameRate}};
    for (uint64_t n = 0; n < frames; ++n) {
        for (size_t c = 0; c < 2; ++c) {
            // Stereo is interleaved with a stride of two, so sample c of frame n sits at 2n + c.
            const double x = in[2 * n + c];
            const double m =
                limitMiddle[c](middleLp[c].step(f.middleLowPass, middleHp[c].step(f.middleHighPass, x)));
            const double h = limitHigh[c](high[c].step(f.highPass, x));
            out[2 * n + c] = x - kCat22BandShare * (m + h);
        }
        if (!progress.step()) return false;
    }
    return true;
}

}  // namespace

void CassetteNoiseReduction(AudioFile& job, unsigned stage) {
    const auto io = stageIO(job, stage, __func__);
    if (!io) return;
    Lanes lanes{};
    if (io->type == kTypeCNR) {
        if (io->outChannels != 2 || io->inChannels != 2) {
            QRM_FAIL("The number of channels must be 2 in %s", __func__);
            return;
        }
        lanes = {io->in, 2, io->out, 2};
    } else if (io->type == kTypeCS51 || io->type == kTypeCS40) {
        if (io->outChannels != 6) {
            QRM_FAIL("The number of channels must be 6 in %s", __func__);
            return;
        }
        // The surround pair of the finished output, decoded where it lies.
        lanes = {io->out + 4, 6, io->out + 4, 6};
    } else {
        QRM_FAIL("Filter type is unknown in %s", __func__);
        return;
    }
    const auto rate = dsp::stageRate(io->frameRate);
    if (!rate) {
        QRM_FAIL("Destination frame rate %f is unknown in %s", job.dstFrameRate, __func__);
        return;
    }

    StageScope scope(job, displayName(io->type));
    if (!scope.ok()) return;

    // The threshold pass walks the progress to 20, the decoding pass on to 100.
    const auto per = [&](uint64_t reports) { return std::max<uint64_t>(1, io->frames / reports); };
    Progress progress = jobProgress(job, per(20), 0);
    bool stopped = false;
    // The peak is taken over the lanes the decoder reads, so for the surround types it is the
    // surround pair's own peak.
    const double threshold = kCassetteThresholdShare * peakOf(lanes, io->frames, progress, stopped);
    if (stopped) return;
    platform::log("<Info>  Limiting threshold = %f", threshold);
    progress = jobProgress(job, per(80), 20);
    // Progress is set to 20 before decoding; a false answer ends the stage without completing its
    // scope.
    if (!progress.set(20)) return;
    // Only a decode that reaches the last frame calls complete(); a stop returns without it.
    if (cassetteDecode(lanes, io->frames, kCassetteBand[*rate], threshold, io->frameRate, progress)) {
        scope.complete();
    }
}

void Cat22NoiseReduction(AudioFile& job, unsigned stage) {
    const auto io = stageIO(job, stage, __func__);
    if (!io) return;
    if (io->type != kTypeC22) {
        QRM_FAIL("Filter type is unknown in %s", __func__);
        return;
    }
    if (io->outChannels != 2 || io->inChannels != 2) {
        QRM_FAIL("The number of channels must be 2 in %s", __func__);
        return;
    }
    const auto rate = dsp::stageRate(io->frameRate);
    if (!rate) {
        QRM_FAIL("Destination frame rate %f is unknown in %s", job.dstFrameRate, __func__);
        return;
    }

    StageScope scope(job, displayName(io->type));
    if (!scope.ok()) return;

    // 2^(bits − 1) is the full scale of the integer sample range, 8388608 for 24 bits.
    const double fullScale = std::ldexp(1.0, static_cast<int>(job.dstSampleBits) - 1);
    const double thresholdDb = job.dolbyTone - kCat22ThresholdBelowToneDb;
    // For example, a tone at −15 dBFS gives −37 dBFS, which at 24 bits is 8388608 × 10^(−37/20),
    // about 118,490.
    const double threshold = fullScale * std::pow(10.0, thresholdDb / 20.0);
    platform::log("<Info>  Dolby tone (dBFS) = %f", job.dolbyTone);
    platform::log("<Info>  Limiting threshold (dBFS)  = %f", thresholdDb);

    Progress progress = jobProgress(job, progressInterval(io->frames), 0);
    // Both bands are causal, so one pass with a single progress interval covers the decode.
    if (cat22Decode(io->in, io->out, io->frames, kCat22Filters[*rate], threshold, io->frameRate, progress)) {
        scope.complete();
    }
}

}  // namespace quiramo
