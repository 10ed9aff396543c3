#pragma once
// A synthetic needle-drop with clicks of known positions and sizes, made the same way every
// time from its seed: decorrelated programme at about −20 dBFS RMS (Programme.h) with a click
// every 60 to 90 ms. The clicks cycle through
//   shape:    a single sample, a short burst (0.07 ms), a longer burst (0.2 ms); bursts ring
//             down with alternating sign;
//   channels: left only, right only, both alike (no difference signal), both opposite;
//   peak:     −1, −3 and −6 dBFS (the last one, 14 dB above the programme, sits at the edge
//             of what the method is meant to find).
// Samples stay within the 24-bit range and whole.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/restoration/Programme.h"

namespace quiramo::test {

struct Click {
    uint64_t frame = 0;     // first frame
    uint64_t length = 0;    // frames
    unsigned channels = 0;  // bit 0 left, bit 1 right
    bool opposite = false;  // both channels, the right one inverted
    double peakDbfs = 0.0;
    int shape = 0;  // 0 single, 1 short burst, 2 longer burst
};

struct NeedleDrop {
    double rateHz = 0.0;
    uint64_t frames = 0;
    std::vector<double> clean;  // the programme alone
    std::vector<double> dirty;  // with the clicks
    std::vector<Click> clicks;
};

inline constexpr double kClickPeaksDbfs[3] = {-1.0, -3.0, -6.0};

// `keepClean` false leaves `clean` empty, for a long side where only the dirty one is needed.
inline NeedleDrop needleDrop(double rateHz, double seconds, uint64_t seed = 7, bool keepClean = true) {
    NeedleDrop d;
    d.rateHz = rateHz;
    d.frames = static_cast<uint64_t>(rateHz * seconds);
    d.dirty = programme(d.frames, rateHz, -20.0, seed);
    if (keepClean) d.clean = d.dirty;
    Lcg random(seed + 1000);
    const double ms = rateHz / 1000.0;
    const uint64_t burstLength[3] = {1, std::max<uint64_t>(2, static_cast<uint64_t>(0.07 * ms)),
                                     std::max<uint64_t>(3, static_cast<uint64_t>(0.2 * ms))};
    const double decay = -std::pow(0.65, 44100.0 / rateHz);  // per frame, alternating sign
    const double top = kFullScale24 - 1.0;
    uint64_t index = 0;
    for (uint64_t at = static_cast<uint64_t>(40 * ms); at + static_cast<uint64_t>(40 * ms) < d.frames;
         ++index) {
        Click c;
        c.frame = at;
        c.shape = static_cast<int>(index % 3);
        c.length = burstLength[c.shape];
        const unsigned route = static_cast<unsigned>((index / 3) % 4);
        c.channels = route == 0 ? 1u : route == 1 ? 2u : 3u;
        c.opposite = route == 3;
        c.peakDbfs = kClickPeaksDbfs[(index / 12) % 3];
        const double sign = random.uniform() < 0.0 ? -1.0 : 1.0;
        double v = sign * kFullScale24 * std::pow(10.0, c.peakDbfs / 20.0);
        for (uint64_t i = 0; i < c.length; ++i, v *= decay) {
            for (unsigned ch = 0; ch < 2; ++ch) {
                if (!(c.channels & (1u << ch))) continue;
                const double s = ch == 1 && c.opposite ? -v : v;
                double& x = d.dirty[2 * (c.frame + i) + ch];
                x = std::clamp(std::round(x + s), -top, top);
            }
        }
        d.clicks.push_back(c);
        at += static_cast<uint64_t>((75.0 + 15.0 * random.uniform()) * ms);
    }
    return d;
}

// How well a repair did on a needle-drop, by click peak class.
struct RepairScore {
    int clicks[3] = {0, 0, 0};
    int removed[3] = {0, 0, 0};   // brought down to the programme's RMS or below
    int restored[3] = {0, 0, 0};  // brought back to within that RMS of the clean programme
    double clickEnergy[3] = {0, 0, 0}, residualEnergy[3] = {0, 0, 0};
    uint64_t changedFarFromClicks = 0;  // samples farther than the extension from any click
    double changeEnergyFarFromClicks = 0.0, programmeEnergyFarFromClicks = 0.0;

    double residualDb(int k) const { return 10.0 * std::log10(residualEnergy[k] / clickEnergy[k]); }
    double residualDb() const {
        return 10.0 * std::log10((residualEnergy[0] + residualEnergy[1] + residualEnergy[2]) /
                                 (clickEnergy[0] + clickEnergy[1] + clickEnergy[2]));
    }
};

// A click counts as removed when every sample at which it stood above the programme's local
// RMS ends at or below that RMS (its ringing tail under the programme is left to the music),
// and as restored when every such sample ends within that RMS of the clean programme (a
// declicker that interpolates the music back is restored without being removed, one that only
// pulls the click down the other way round).
// The residual is what differs from the clean programme at the click's samples, against what
// the click added there. `out` holds the repaired side, interleaved like `dirty`.
inline RepairScore scoreRepair(const NeedleDrop& drop, const double* out, uint64_t extension) {
    RepairScore s;
    const uint64_t w = static_cast<uint64_t>(drop.rateHz * 0.02);
    std::vector<uint64_t> distance(2 * drop.frames, UINT64_MAX);
    for (const Click& c : drop.clicks) {
        const int k = c.peakDbfs == kClickPeaksDbfs[0] ? 0 : c.peakDbfs == kClickPeaksDbfs[1] ? 1 : 2;
        ++s.clicks[k];
        bool removed = true, restored = true;
        for (unsigned ch = 0; ch < 2; ++ch) {
            if (!(c.channels & (1u << ch))) continue;
            double sum = 0.0;
            for (uint64_t n = c.frame - w / 2; n < c.frame + w / 2; ++n) {
                sum += drop.clean[2 * n + ch] * drop.clean[2 * n + ch];
            }
            const double rms = std::sqrt(sum / static_cast<double>(w));
            for (uint64_t i = 0; i < c.length; ++i) {
                const uint64_t at = 2 * (c.frame + i) + ch;
                if (std::abs(drop.dirty[at] - drop.clean[at]) > rms) {
                    if (std::abs(out[at]) > rms) removed = false;
                    if (std::abs(out[at] - drop.clean[at]) > rms) restored = false;
                }
                s.clickEnergy[k] += std::pow(drop.dirty[at] - drop.clean[at], 2);
                s.residualEnergy[k] += std::pow(out[at] - drop.clean[at], 2);
            }
            const uint64_t first = c.frame >= extension + 1 ? c.frame - extension - 1 : 0;
            for (uint64_t n = first; n <= c.frame + c.length + extension && n < drop.frames; ++n) {
                const uint64_t d = n < c.frame               ? c.frame - n
                                   : n >= c.frame + c.length ? n - (c.frame + c.length - 1)
                                                             : 0;
                distance[2 * n + ch] = std::min(distance[2 * n + ch], d);
            }
        }
        s.removed[k] += removed;
        s.restored[k] += restored;
    }
    for (uint64_t i = 0; i < 2 * drop.frames; ++i) {
        if (distance[i] <= extension) continue;
        if (out[i] != drop.dirty[i]) ++s.changedFarFromClicks;
        s.changeEnergyFarFromClicks += (out[i] - drop.dirty[i]) * (out[i] - drop.dirty[i]);
        s.programmeEnergyFarFromClicks += drop.clean[i] * drop.clean[i];
    }
    return s;
}

}  // namespace quiramo::test
