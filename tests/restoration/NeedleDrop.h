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

inline NeedleDrop needleDrop(double rateHz, double seconds, uint64_t seed = 7) {
    NeedleDrop d;
    d.rateHz = rateHz;
    d.frames = static_cast<uint64_t>(rateHz * seconds);
    d.clean = programme(d.frames, rateHz, -20.0, seed);
    d.dirty = d.clean;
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

}  // namespace quiramo::test
