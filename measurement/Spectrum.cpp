/*
 * Computes a long-term average power spectrum of an interleaved programme, with one curve per
 * channel or a mid and side pair, and answers level, band and peak queries on it. segmentation()
 * picks a power-of-two FFT size from the options and the programme length, then cuts the programme
 * into half-overlapping windows, adding one window flush with the end when the hops leave a tail.
 * longTermSpectrum() windows each segment with Blackman-Harris, transforms it with kiss_fftr, sums
 * the squared magnitudes per curve and divides by the segment count, so each bin holds a mean
 * power relative to full scale. The Spectrum query methods read those power arrays and convert
 * them through powerToDb, which floors at kSilenceDb.
 */
#include "measurement/Spectrum.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

namespace quiramo::measurement {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct FftrDeleter {
    void operator()(kiss_fftr_state* cfg) const { kiss_fftr_free(cfg); }
};
using Fftr = std::unique_ptr<kiss_fftr_state, FftrDeleter>;

// Smallest power of two not below x, capped at 2^40 so that a huge or infinite x cannot loop
// forever; any x of 1 or less, and NaN, gives 1.
size_t powerOfTwoAtLeast(double x) {
    size_t n = 1;
    while (static_cast<double>(n) < x && n < (size_t{1} << 40)) n <<= 1;
    return n;
}

// Largest power of two not above x, and 1 for an x of 0 or 1; comparing against x/2 keeps the
// shift from overflowing.
size_t powerOfTwoAtMost(size_t x) {
    size_t n = 1;
    while (n <= x / 2) n <<= 1;
    return n;
}

// The size is the power of two at or above rateHz/resolutionHz, clamped to the options' range and
// then cut to fit inside the programme. At 48 kHz with 10 Hz asked, 4800 rounds up to 8192, and a
// 5000-frame programme cuts that to 4096. Programmes shorter than the minimum get one window of
// the minimum size.
size_t fftSizeFor(size_t frames, double rateHz, const SpectrumOptions& o) {
    const size_t lo = std::max<size_t>(powerOfTwoAtMost(std::max<size_t>(o.minFftSize, 4)), 4);
    const size_t hi = std::max(lo, powerOfTwoAtMost(std::max<size_t>(o.maxFftSize, 4)));
    const double wanted = o.resolutionHz > 0.0 ? rateHz / o.resolutionHz : static_cast<double>(hi);
    size_t n = std::clamp(powerOfTwoAtLeast(wanted), lo, hi);
    if (frames >= lo)
        n = std::min(n, powerOfTwoAtMost(frames));
    else
        n = lo;  // one zero-padded window
    return n;
}

// Windows of n frames, half overlapping, plus one ending on the last frame when the hops
// leave a tail, so that no part of the track goes unmeasured.
struct Segmentation {
    size_t n = 0, hop = 0, count = 0;
    bool tail = false;
};
Segmentation segmentation(size_t frames, double rateHz, const SpectrumOptions& o) {
    Segmentation s;
    s.n = fftSizeFor(frames, rateHz, o);
    s.hop = s.n / 2;
    if (frames <= s.n) {
        s.count = 1;
        return s;
    }
    // Example: 10000 frames with n 4096 and hop 2048 give 1 + 5904/2048 = 3 regular windows; the
    // remainder of 1808 adds a tail window starting at 5904, so the count is 4.
    const size_t regular = 1 + (frames - s.n) / s.hop;
    s.tail = (frames - s.n) % s.hop != 0;
    s.count = regular + (s.tail ? 1 : 0);
    return s;
}

}  // namespace

double powerToDb(double power) {
    // Zero, negative and NaN power all read as kSilenceDb.
    return power > 0.0 ? std::max(kSilenceDb, 10.0 * std::log10(power)) : kSilenceDb;
}

size_t spectrumSegments(size_t frames, double rateHz, const SpectrumOptions& options) {
    return segmentation(frames, rateHz, options).count;
}

// Interpolates linearly in power between the two bins around hz: with 100 Hz bins, 150 Hz averages
// bins 1 and 2. A negative or NaN hz reads as silence, and at or beyond the last bin the last
// bin's power is used.
double Spectrum::levelDb(size_t curve, double hz) const {
    if (empty() || curve >= power.size() || !(hz >= 0.0)) return kSilenceDb;
    const std::vector<double>& p = power[curve];
    const double pos = hz / binHz();
    const auto k = static_cast<size_t>(pos);
    if (k + 1 >= p.size()) return powerToDb(p.back());
    const double t = pos - static_cast<double>(k);
    return powerToDb(p[k] * (1.0 - t) + p[k + 1] * t);
}

// Takes the mean power of the bins whose centres k·bin satisfy loHz ≤ k·bin < hiHz, not their sum.
// A band too narrow to hold any bin centre falls back to the interpolated level at its midpoint.
double Spectrum::bandDb(size_t curve, double loHz, double hiHz) const {
    if (empty() || curve >= power.size()) return kSilenceDb;
    const std::vector<double>& p = power[curve];
    const double bin = binHz();
    const auto first = static_cast<size_t>(std::max(0.0, std::ceil(loHz / bin)));
    const size_t last = std::min(p.size(), static_cast<size_t>(std::max(0.0, std::ceil(hiHz / bin))));
    if (first >= last) return levelDb(curve, 0.5 * (loHz + hiHz));
    double sum = 0.0;
    for (size_t k = first; k < last; ++k) sum += p[k];
    return powerToDb(sum / static_cast<double>(last - first));
}

// Finds the strongest bin from floor(loHz/bin) to ceil(hiHz/bin) inclusive, with ties going to the
// lower bin, then fits a parabola through its dB value and those of its neighbours. The refinement
// needs both neighbours present with positive power, so that floored silence does not bend the
// fit, and it needs a downward curvature; when the middle bin is the largest, the offset delta
// stays within half a bin.
Spectrum::Peak Spectrum::peak(size_t curve, double loHz, double hiHz) const {
    Peak best;
    if (empty() || curve >= power.size()) return best;
    const std::vector<double>& p = power[curve];
    const double bin = binHz();
    const auto first = static_cast<size_t>(std::max(0.0, std::floor(loHz / bin)));
    const size_t last = std::min(p.size() - 1, static_cast<size_t>(std::max(0.0, std::ceil(hiHz / bin))));
    size_t at = first;
    for (size_t k = first; k <= last; ++k) {
        if (p[k] > p[at]) at = k;
    }
    best.hz = static_cast<double>(at) * bin;
    best.db = powerToDb(p[at]);
    if (at > 0 && at + 1 < p.size() && p[at - 1] > 0.0 && p[at + 1] > 0.0) {
        const double a = powerToDb(p[at - 1]), b = best.db, c = powerToDb(p[at + 1]);
        const double d = a - 2.0 * b + c;
        if (d < 0.0) {
            const double delta = 0.5 * (a - c) / d;
            best.hz = (static_cast<double>(at) + delta) * bin;
            best.db = b - 0.25 * (a - c) * delta;
        }
    }
    return best;
}

bool longTermSpectrum(const double* interleaved, size_t frames, unsigned channels, double rateHz,
                      double fullScale, const SpectrumOptions& options, Spectrum& out, Progress& progress) {
    // out is emptied first, so every false return (bad arguments, failed allocation, failed FFT
    // set-up or cancellation) leaves an empty Spectrum.
    out = Spectrum();
    const bool midSide = options.view == SpectrumView::midSide;
    if (channels == 0 || (midSide && channels < 2) || !(rateHz > 0.0) || !(fullScale > 0.0) ||
        (frames > 0 && interleaved == nullptr))
        return false;

    const Segmentation seg = segmentation(frames, rateHz, options);
    const size_t n = seg.n;
    const size_t bins = n / 2 + 1;
    // Mid/side uses only the first two channels, as (L+R)/2 and (L−R)/2.
    const unsigned curves = midSide ? 2 : channels;
    Spectrum s;
    try {
        s.power.assign(curves, std::vector<double>(bins, 0.0));
        std::vector<float> window(n), frame(n);
        std::vector<kiss_fft_cpx> spectrum(bins);
        Fftr cfg(kiss_fftr_alloc(static_cast<int>(n), 0, nullptr, nullptr));
        if (!cfg) return false;

        // Four-term Blackman-Harris, periodic (the window of a transform, not of a filter).
        double windowSum = 0.0;
        for (size_t i = 0; i < n; ++i) {
            const double t = 2.0 * kPi * static_cast<double>(i) / static_cast<double>(n);
            const double w =
                0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
            window[i] = static_cast<float>(w);
            windowSum += w;
        }
        // A sine of amplitude A gives |X| = A·Σw/2 at its bin: scale so that it reads A².
        const double scale = 4.0 / (windowSum * windowSum);
        const double toUnit = 1.0 / fullScale;

        // Each segment runs one transform per curve and steps progress once, so progress sees
        // seg.count steps. The tail window is moved back so that it ends on the last frame, and a
        // short programme's single window is zero-padded past avail.
        for (size_t k = 0; k < seg.count; ++k) {
            size_t start = k * seg.hop;
            if (seg.tail && k + 1 == seg.count) start = frames - n;
            const size_t avail = frames > start ? std::min(n, frames - start) : 0;
            for (unsigned c = 0; c < curves; ++c) {
                const double* p = interleaved + start * channels;
                for (size_t i = 0; i < avail; ++i) {
                    const double* f = p + i * channels;
                    double x;
                    if (!midSide)
                        x = f[c];
                    else
                        x = c == 0 ? 0.5 * (f[0] + f[1]) : 0.5 * (f[0] - f[1]);
                    // Samples are scaled to the unit range in double and then narrowed to float
                    // for kiss_fftr.
                    frame[i] = static_cast<float>(x * toUnit) * window[i];
                }
                std::fill(frame.begin() + static_cast<std::ptrdiff_t>(avail), frame.end(), 0.0f);
                kiss_fftr(cfg.get(), frame.data(), spectrum.data());
                std::vector<double>& acc = s.power[c];
                for (size_t b = 0; b < bins; ++b) {
                    const double re = spectrum[b].r, im = spectrum[b].i;
                    acc[b] += re * re + im * im;
                }
            }
            if (!progress.step()) return false;
        }
        // Dividing the summed powers by the segment count turns each bin into an average, and with
        // the window scale a full-scale sine reads 1, that is 0 dB.
        const double norm = scale / static_cast<double>(seg.count);
        for (auto& curve : s.power) {
            for (double& v : curve) v *= norm;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    s.rateHz = rateHz;
    s.fftSize = n;
    s.segments = seg.count;
    if (midSide) {
        s.names = {"Mid", "Side"};
    } else {
        static const char* const kNames[] = {"Left", "Right",         "Centre",
                                             "LFE",  "Surround left", "Surround right"};
        // Names follow the six-channel order; a mono input is named Mono, and channels past the
        // sixth are numbered counting from 1.
        for (unsigned c = 0; c < curves; ++c)
            s.names.emplace_back(channels == 1 ? "Mono"
                                 : c < 6       ? kNames[c]
                                               : "Channel " + std::to_string(c + 1));
    }
    out = std::move(s);
    return true;
}

}  // namespace quiramo::measurement
