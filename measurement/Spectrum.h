#pragma once
// Long-term average spectrum of a track: Welch's method (4-term Blackman-Harris windows,
// half overlapping, power averaged over the whole track) per channel or as mid and side.
//
// Levels are in dB relative to full scale on the sine scale: a full-scale sine reads 0 dB
// at its frequency, whatever the transform length. Broadband noise therefore reads lower
// the finer the resolution (its power is shared among more bins), which is why two
// spectra are only compared at the same resolution: the difference of two spectra made
// with the same options is the response of whatever lies between them.
//
// The transform length follows the wanted resolution, so that a notch a fraction of a hertz
// wide (hum removal) shows its depth: the window's main lobe is eight bins wide and its side
// lobes are 92 dB down, so a narrow feature is not filled in by the rest of the spectrum.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Progress.h"

namespace quiramo::measurement {

enum class SpectrumView : uint8_t {
    channels,  // one curve per channel
    midSide,   // of the first two channels: mid (L + R)/2 and side (L − R)/2
};

struct SpectrumOptions {
    SpectrumView view = SpectrumView::channels;
    // Bin spacing asked for, Hz: the transform is the shortest power of two that reaches it,
    // within the limits below and never longer than the track.
    // 0.05 Hz: a hum notch (a third of a hertz wide 40 dB down) shows its depth.
    double resolutionHz = 0.05;
    size_t maxFftSize = size_t{1} << 21;
    size_t minFftSize = 256;
};

struct Spectrum {
    double rateHz = 0.0;
    size_t fftSize = 0;
    size_t segments = 0;  // windows averaged
    // Mean power per bin (fftSize / 2 + 1 bins) of each curve, on the sine scale (a
    // full-scale sine's peak bin is 1.0).
    std::vector<std::vector<double>> power;
    std::vector<std::string> names;  // "Left", "Right", ... or "Mid", "Side"

    double binHz() const { return fftSize ? rateHz / static_cast<double>(fftSize) : 0.0; }
    size_t bins() const { return fftSize / 2 + 1; }
    bool empty() const { return power.empty() || fftSize == 0; }

    // Level of a curve at a frequency, interpolated linearly in power between the two bins
    // around it. Below the floor (−300 dB) for silence.
    double levelDb(size_t curve, double hz) const;
    // Mean power of the bins whose centres lie in [loHz, hiHz), in dB; the nearest bin when
    // none does. For drawing: one value per pixel column.
    double bandDb(size_t curve, double loHz, double hiHz) const;

    // The highest bin in [loHz, hiHz], refined by a parabola through the dB levels of it
    // and its neighbours (the window's scalloping loss mostly taken out).
    struct Peak {
        double hz = 0.0;
        double db = -300.0;
    };
    Peak peak(size_t curve, double loHz, double hiHz) const;
};

// Floor of every level: the dB of zero power.
constexpr double kSilenceDb = -300.0;
double powerToDb(double power);

// The spectrum of `frames` interleaved frames of `channels` channels of integer-scaled
// samples (full scale `fullScale`, e.g. 2^23 at 24 bits) at `rateHz`. False for a buffer it
// cannot take (no channels, mid/side of fewer than two, a rate that is not positive, a
// failed allocation) or at a stop asked through `progress` (one step per window, give it an
// interval of its own); `out` is then empty. A track shorter than the minimum transform
// is zero-padded into one window.
bool longTermSpectrum(const double* interleaved, size_t frames, unsigned channels, double rateHz,
                      double fullScale, const SpectrumOptions& options, Spectrum& out, Progress& progress);

// The number of windows longTermSpectrum() will take for these figures (for a progress
// interval).
size_t spectrumSegments(size_t frames, double rateHz, const SpectrumOptions& options);

}  // namespace quiramo::measurement
