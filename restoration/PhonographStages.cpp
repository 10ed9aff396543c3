#include "restoration/PhonographStages.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/Progress.h"
#include "dsp/Sections.h"
#include "platform/Log.h"

namespace quiramo {
namespace {

using dsp::Section;
using dsp::StageRate;

// Full scale of the chain's integer scale: 2^(bits − 1).
double fullScale(const AudioFile& job) {
    return std::ldexp(1.0, static_cast<int>(job.dstSampleBits) - 1);
}

std::optional<StageRate> rateOf(const AudioFile& job) {
    const double hz = job.dstFrameRate;
    if (!(hz > 0.0 && hz < 1e7)) return std::nullopt;
    return dsp::stageRate(static_cast<uint32_t>(std::lround(hz)));
}

// The opening every stage shares: its state text, then progress back to 0.
bool openStage(AudioFile& job, const char* stateText) {
    job.setText(Column::state, stateText);
    return job.updateProgressTableText(0);
}

// The chain's Butterworth section at a corner, for the rates whose values are not given.
Section designedLowPass(double cornerHz, StageRate rate) {
    return dsp::butterworthLowPass2Hz(cornerHz, dsp::stageRateHz(rate), chain::kButterworthQ);
}
Section designedHighPass(double cornerHz, StageRate rate) {
    return dsp::butterworthHighPass2Hz(cornerHz, dsp::stageRateHz(rate), chain::kButterworthQ);
}

// The toolkit counts a step per sample; the chain's filters report every n frames per pass.
Progress stereoFrameProgress(AudioFile& job, uint64_t frames, uint64_t passes) {
    return jobProgress(job, 2 * progressInterval(frames, passes), 0);
}

}  // namespace

namespace chain {

Section scratchLowPass(StageRate rate) {
    // 10 kHz at 44.1 kHz, as given.
    if (rate == StageRate::r44100)
        return {0.251364366857874, 0.502728733715748, 0.251364366857874, 0.171230745208854,
                -0.17668821264035};
    return designedLowPass(10000.0, rate);
}

Section responseCorrectionLowPass(StageRate rate) {
    // First-order 1 kHz low-pass: pole p and numerator c, w[n] = p·w[n−1] + c·(x[n] + x[n−1]).
    constexpr dsp::PerRate<Section> kLowPass{{{
        {0.06660578025, 0.06660578025, 0.0, 0.8667884395, 0.0},      // 44.1 kHz
        {0.061511768504, 0.061511768504, 0.0, 0.876976462993, 0.0},  // 48 kHz
        {0.034407941555, 0.034407941555, 0.0, 0.93118411689, 0.0},   // 88.2 kHz
        {0.031698896004, 0.031698896004, 0.0, 0.936602207992, 0.0},  // 96 kHz
    }}};
    return kLowPass[rate];
}

double gradientCornerHz(StageRate rate) {
    constexpr dsp::PerRate<double> kCornerHz{{8400.0, 8500.0, 8900.0, 9000.0}};
    return kCornerHz[rate];
}

Section gradientLowPass(StageRate rate) {
    // 8400 Hz at 44.1 kHz, as given.
    if (rate == StageRate::r44100)
        return {0.191355247177976, 0.382710494355952, 0.191355247177976, 0.4406140916992, -0.206035080411104};
    return designedLowPass(gradientCornerHz(rate), rate);
}

Section exciterForwardHighPass(StageRate rate) {
    // 2450 Hz at 44.1 kHz, as given.
    if (rate == StageRate::r44100)
        return {0.780949289282331, -1.56189857856466, 0.780949289282331, 1.51333727103477,
                -0.610459886094555};
    return designedHighPass(2450.0, rate);
}

Section exciterBackwardHighPass(StageRate rate) {
    // 4200 Hz at 44.1 kHz, as given.
    if (rate == StageRate::r44100)
        return {0.652980183039171, -1.30596036607834, 0.652980183039171, 1.18170209432552,
                -0.430218637831168};
    return designedHighPass(4200.0, rate);
}

}  // namespace chain

bool GainRanging(AudioFile& job, double* stereo) {
    constexpr double kMinus65dB = 0.0005623413251903491;
    constexpr double kMinus20dB = 0.1;
    if (!openStage(job, "Gain Ranging...")) return false;
    const uint64_t frames = job.dstFrames;
    const double chunkFrames = job.dstFrameRate * 0.1;  // 100 ms, truncated
    const uint64_t chunk = chunkFrames >= 1.0 && chunkFrames < 1e15 ? static_cast<uint64_t>(chunkFrames) : 1;
    const uint64_t chunks = (frames + chunk - 1) / chunk;
    Progress progress = jobProgress(job, chunks > 99 ? chunks / 100 : 1, 0);
    const double threshold = fullScale(job) * kMinus65dB;

    uint64_t lowered = 0;
    for (uint64_t first = 0; first < frames; first += chunk) {
        double* begin = stereo + 2 * first;
        double* end = stereo + 2 * std::min(frames, first + chunk);
        // One sample above the threshold protects the whole chunk.
        if (std::none_of(begin, end, [threshold](double x) { return std::abs(x) > threshold; })) {
            for (double* p = begin; p != end; ++p) *p *= kMinus20dB;
            ++lowered;
        }
        if (!progress.step()) return false;
    }
    platform::log("<Info>  Gain Ranging applied to %lu x 100mS chunks", lowered);
    return true;
}

bool CartridgeChannelBalance(AudioFile& job, double* stereo) {
    if (!openStage(job, "Cartridge Channel Balance...")) return false;
    // A silent channel gives no usable ratio; nothing is balanced then.
    const double ratio = std::isfinite(job.rmsRatio) && job.rmsRatio > 0.0 ? job.rmsRatio : 1.0;
    platform::log("<Info>  Cartridge Channel Balance: L/R RMS Ratio = %.5f (%.3f dBFS)", ratio,
                  20.0 * std::log10(ratio));
    // The ratio is one of powers: its fourth root moves each channel half way (in dB) towards
    // the other, which equalises their RMS and keeps their product.
    const double left = std::pow(ratio, -0.25);
    const double right = std::pow(ratio, 0.25);
    const uint64_t frames = job.dstFrames;
    Progress progress = jobProgress(job, progressInterval(frames), 0);
    for (uint64_t n = 0; n < frames; ++n) {
        stereo[2 * n] *= left;
        stereo[2 * n + 1] *= right;
        if (!progress.step()) return false;
    }
    return true;
}

bool DiscEchoRemoval(AudioFile& job, double* stereo) {
    if (!openStage(job, "Disc Echo Removal...")) return false;
    const double threshold = fullScale(job) * 0.001;                            // −60 dBFS
    const double recovery = std::pow(10.0, (192.0 / job.dstFrameRate) / 20.0);  // 192 dB per second
    const uint64_t frames = job.dstFrames;
    Progress progress = jobProgress(job, progressInterval(frames, 2), 0);

    // The channels are independent expanders; running them side by side in one loop lets
    // one's gain recursion overlap the other's.
    double gain[2] = {1.0, 1.0};
    for (uint64_t n = 0; n < frames; ++n) {
        for (int c = 0; c < 2; ++c) {
            double& x = stereo[2 * n + c];
            double g = gain[c];
            if (g < 1.0) g *= recovery;
            const double magnitude = std::abs(x);
            if (magnitude > threshold && threshold / magnitude < g) g = threshold / magnitude;
            x = g < 1.0 ? x - 0.7 * x * g : 0.3 * x;
            gain[c] = std::min(g, 1.0);
        }
        if (!progress.step() || !progress.step()) return false;
    }
    return true;
}

bool DarozAdResponseCorrection(AudioFile& job, double* stereo) {
    platform::log("<Info>  DAROZ-AD Response Correction");
    if (!openStage(job, "DAROZ-AD Response Correction...")) return false;
    struct LowPass {
        double p, c;
    };
    const std::optional<StageRate> rate = rateOf(job);
    LowPass k{0.0, 0.0};  // no change at another rate
    if (rate) {
        const Section s = chain::responseCorrectionLowPass(*rate);
        k = {s.c1, s.b0};
    }
    const uint64_t frames = job.dstFrames;
    Progress progress = jobProgress(job, progressInterval(frames), 0);

    double w[2] = {0.0, 0.0}, previous[2] = {0.0, 0.0};
    for (uint64_t n = 0; n < frames; ++n) {
        for (int c = 0; c < 2; ++c) {
            double& x = stereo[2 * n + c];
            const double in = x;
            w[c] = k.p * w[c] + k.c * (in + previous[c]);
            previous[c] = in;
            x = in - 0.16 * w[c];
        }
        if (!progress.step()) return false;
    }
    return true;
}

bool LpDistortionCancellation(AudioFile& job, double* stereo) {
    const double a = fullScale(job);
    const double td = (job.lpDistortionStylusRadius - 2.0) * 0.03;
    const double factor = 0.25 * td;
    platform::log("<Info>  LP Distortion Cancellation");
    platform::log("<Info> highClamp = %f", a);
    platform::log("<Info> Td = %lf", td);
    platform::log("<Info> factor = %15.10f", factor);
    if (!openStage(job, "LP Distortion Cancellation...")) return false;
    const uint64_t frames = job.dstFrames;
    Progress progress = jobProgress(job, progressInterval(frames), 0);
    for (uint64_t n = 0; n < frames; ++n) {
        // With a 2 µm stylus there is nothing to correct; leave the samples exactly as they are.
        if (factor != 0.0) {
            double& left = stereo[2 * n];
            double& right = stereo[2 * n + 1];
            const double sum = left + right;
            const double d = sum * sum * factor / a;
            left += d;
            right -= d;
        }
        if (!progress.step()) return false;
    }
    return true;
}

namespace {

// A zero-phase low-pass over both channels in place: the cascade forward, then backward.
// `gain` is applied once per direction, folded into the first section's numerator.
bool zeroPhaseLowPass(AudioFile& job, double* stereo, const Section& section, int sectionsPerDirection,
                      double gain) {
    const uint64_t frames = job.dstFrames;
    Progress progress = stereoFrameProgress(job, frames, 2);
    Section sections[4];
    for (int i = 0; i < sectionsPerDirection; ++i) sections[i] = section;
    sections[0].b0 *= gain;
    sections[0].b1 *= gain;
    sections[0].b2 *= gain;
    const std::span<const Section> cascade(sections, static_cast<size_t>(sectionsPerDirection));
    return dsp::cascadeInterleaved(cascade, stereo, stereo, frames, 2, dsp::Direction::forward, progress) &&
           dsp::cascadeInterleaved(cascade, stereo, stereo, frames, 2, dsp::Direction::reverse, progress);
}

// At a rate the chain has no coefficients for, the filters leave the signal as it is.
bool walkProgressOnly(AudioFile& job) {
    return job.updateProgressTableText(100);
}

}  // namespace

bool NeedleScratchRemoval(AudioFile& job, double* stereo) {
    platform::log("<Info>  Needle-Scratch Removal");
    if (!openStage(job, "Needle-Scratch Removal...")) return false;
    const std::optional<StageRate> rate = rateOf(job);
    if (!rate) return walkProgressOnly(job);
    return zeroPhaseLowPass(job, stereo, chain::scratchLowPass(*rate), 2, 1.0);
}

bool GradientNeedleScratchRemoval(AudioFile& job, double* stereo) {
    constexpr double kMinus1_5dB = 0.8413951416451951;
    platform::log("<Info>  Gradient Needle-Scratch Removal");
    if (!openStage(job, "Gradient Needle-Scratch Removal...")) return false;
    const std::optional<StageRate> rate = rateOf(job);
    if (!rate) return walkProgressOnly(job);
    return zeroPhaseLowPass(job, stereo, chain::gradientLowPass(*rate), 4, kMinus1_5dB);
}

bool ExciterChain(AudioFile& job, double* stereo, double* temp) {
    platform::log("<Info>  Exciter chain");
    if (!openStage(job, "Exciter chain...")) return false;
    const std::optional<StageRate> rate = rateOf(job);
    if (!rate) return walkProgressOnly(job);
    const Section forward = chain::exciterForwardHighPass(*rate);
    const Section backward = chain::exciterBackwardHighPass(*rate);
    const uint64_t frames = job.dstFrames;
    Progress progress = jobProgress(job, progressInterval(frames, 2), 0);

    // Forward: the high band's magnitude (its rectified harmonics) into the temporary buffer.
    dsp::SectionState f[2][2];
    for (uint64_t n = 0; n < frames; ++n) {
        for (int c = 0; c < 2; ++c) {
            const double v = f[c][1].step(forward, f[c][0].step(forward, stereo[2 * n + c]));
            temp[2 * n + c] = std::abs(v);
        }
        if (!progress.step()) return false;
    }
    // Backward: only what lies above the second corner is added back, a quarter of it.
    dsp::SectionState b[2][2];
    for (uint64_t n = frames; n-- > 0;) {
        for (int c = 0; c < 2; ++c) {
            const double v = b[c][1].step(backward, b[c][0].step(backward, temp[2 * n + c]));
            stereo[2 * n + c] += 0.25 * v;
        }
        if (!progress.step()) return false;
    }
    return true;
}

}  // namespace quiramo
