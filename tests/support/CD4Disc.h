#pragma once
// A synthetic needle-drop of a discrete four-channel (CD-4) record, made of steady tones so
// that every speaker's signal can be followed through the decoder.
//
// Each groove wall carries its two speakers: the baseband is front + back, cut with the
// RIAA recording characteristic (the inverse of the 3180/318/75 µs replay curve, 0 dB at
// 1 kHz), and above it a 30 kHz carrier frequency-modulated by front − back, pre-emphasised
// by a first-order shelf (+20 dB, zero at 800 Hz, pole at 8 kHz) as the difference channel is
// cut. Every tone is synthesised with the exact complex gain of those characteristics at its
// frequency, so no filter transient enters the disc. 96 kHz, 24-bit scale, whole LSBs.
//
// The carrier's instantaneous frequency is 30 kHz + deviationHz × (front − back), the
// difference as a share of full scale.

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <vector>

namespace quiramo::test {

struct DiscTone {
    double hz;
    double share;  // peak, share of full scale
};

struct QuadTones {
    std::vector<DiscTone> leftFront, leftBack, rightFront, rightBack;
};

inline constexpr double kDiscRate = 96000.0;
inline constexpr double kDiscFullScale = 8388608.0;
inline constexpr double kCarrierHz = 30000.0;

// RIAA recording characteristic, 0 dB at 1 kHz.
inline std::complex<double> riaaRecording(double hz) {
    const auto replay = [](double f) {
        const std::complex<double> s(0.0, 2.0 * std::numbers::pi * f);
        return (1.0 + s * 318e-6) / ((1.0 + s * 3180e-6) * (1.0 + s * 75e-6));
    };
    return replay(1000.0) / replay(hz);
}

// Pre-emphasis of the difference signal: zero at 800 Hz, pole at 8 kHz (0 dB at DC).
inline std::complex<double> differencePreEmphasis(double hz) {
    const std::complex<double> jf(0.0, hz);
    return (1.0 + jf / 800.0) / (1.0 + jf / 8000.0);
}

// One wall: the baseband and the difference, both as shares of full scale.
struct Wall {
    std::vector<double> baseband, difference;
};

inline double toneAt(const DiscTone& t, std::complex<double> gain, size_t n) {
    const double w = 2.0 * std::numbers::pi * t.hz / kDiscRate;
    return t.share * std::abs(gain) * std::sin(w * static_cast<double>(n) + std::arg(gain));
}

inline Wall wall(const std::vector<DiscTone>& front, const std::vector<DiscTone>& back, size_t frames) {
    Wall w{std::vector<double>(frames, 0.0), std::vector<double>(frames, 0.0)};
    for (int side = 0; side < 2; ++side) {
        const double sign = side == 0 ? 1.0 : -1.0;
        for (const DiscTone& t : side == 0 ? front : back) {
            const std::complex<double> cut = riaaRecording(t.hz), emphasis = differencePreEmphasis(t.hz);
            for (size_t n = 0; n < frames; ++n) {
                w.baseband[n] += toneAt(t, cut, n);
                w.difference[n] += sign * toneAt(t, emphasis, n);
            }
        }
    }
    return w;
}

// The stereo needle-drop, interleaved. `carrierShare` is the carrier's peak as a share of
// full scale.
inline std::vector<double> cd4Disc(const QuadTones& q, size_t frames, double carrierShare = 0.1,
                                   double deviationHz = 1500.0) {
    const Wall walls[2] = {wall(q.leftFront, q.leftBack, frames), wall(q.rightFront, q.rightBack, frames)};
    std::vector<double> out(2 * frames);
    for (size_t c = 0; c < 2; ++c) {
        // The carriers of the two walls start at different phases, as two cutter channels would.
        double phase = c == 0 ? 0.0 : 1.3;
        for (size_t n = 0; n < frames; ++n) {
            const double hz = kCarrierHz + deviationHz * walls[c].difference[n];
            const double x = walls[c].baseband[n] + carrierShare * std::sin(phase);
            phase = std::fmod(phase + 2.0 * std::numbers::pi * hz / kDiscRate, 2.0 * std::numbers::pi);
            out[2 * n + c] = std::round(kDiscFullScale * x);
        }
    }
    return out;
}

}  // namespace quiramo::test
