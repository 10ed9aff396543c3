#include "dsp/Sections.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quiramo::dsp {
namespace {

// The longest cascade the one-loop passes take; longer ones run in chunks of this many
// sections, which gives the same results.
constexpr size_t kMaxCascade = 16;

// Walks a lane forward or backward: the index of step k is first + k·step (unsigned wrap
// for the backward walk; a position before frame 0 is never dereferenced).
struct Walk {
    size_t first;
    size_t step;
};

Walk walk(size_t stride, uint64_t frames, Direction d) {
    if (d == Direction::reverse) return {(frames - 1) * stride, size_t{0} - stride};
    return {0, stride};
}

bool oneLane(const Section* s, size_t count, ConstLane in, Lane out, uint64_t frames, Direction d,
             Progress& progress) {
    SectionState st[kMaxCascade];
    const Walk wi = walk(in.stride, frames, d), wo = walk(out.stride, frames, d);
    size_t i = wi.first, o = wo.first;
    for (uint64_t n = 0; n < frames; ++n, i += wi.step, o += wo.step) {
        double v = in.p[i];
        for (size_t k = 0; k < count; ++k) v = st[k].step(s[k], v);
        out.p[o] = v;
        if (!progress.step()) return false;
    }
    return true;
}

bool twoLanes(const Section* s, size_t count, ConstLane inA, Lane outA, ConstLane inB, Lane outB,
              uint64_t frames, Direction d, Progress& progress) {
    SectionState a[kMaxCascade], b[kMaxCascade];
    const Walk wia = walk(inA.stride, frames, d), woa = walk(outA.stride, frames, d);
    const Walk wib = walk(inB.stride, frames, d), wob = walk(outB.stride, frames, d);
    size_t ia = wia.first, oa = woa.first, ib = wib.first, ob = wob.first;
    for (uint64_t n = 0; n < frames; ++n, ia += wia.step, oa += woa.step, ib += wib.step, ob += wob.step) {
        // Both inputs are read before either output is written: the lanes may share memory.
        double va = inA.p[ia];
        double vb = inB.p[ib];
        for (size_t k = 0; k < count; ++k) {
            va = a[k].step(s[k], va);
            vb = b[k].step(s[k], vb);
        }
        outA.p[oa] = va;
        outB.p[ob] = vb;
        if (!progress.step() || !progress.step()) return false;
    }
    return true;
}

}  // namespace

bool cascade(std::span<const Section> sections, ConstLane in, Lane out, uint64_t frames, Direction direction,
             Progress& progress) {
    if (frames == 0) return true;
    if (sections.empty()) {
        for (uint64_t n = 0; n < frames; ++n) {
            out[n] = in[n];
            if (!progress.step()) return false;
        }
        return true;
    }
    // A long cascade in chunks: the later chunks read what the earlier ones wrote.
    for (size_t first = 0; first < sections.size(); first += kMaxCascade) {
        const size_t count = std::min(kMaxCascade, sections.size() - first);
        if (!oneLane(sections.data() + first, count, first == 0 ? in : ConstLane(out), out, frames, direction,
                     progress))
            return false;
    }
    return true;
}

bool cascadeLanes(std::span<const Section> sections, std::span<const ConstLane> ins, std::span<const Lane> outs,
                  uint64_t frames, Direction direction, Progress& progress) {
    const size_t lanes = std::min(ins.size(), outs.size());
    if (frames == 0 || lanes == 0) return true;
    if (sections.size() > kMaxCascade || sections.empty()) {
        for (size_t l = 0; l < lanes; ++l) {
            if (!cascade(sections, ins[l], outs[l], frames, direction, progress)) return false;
        }
        return true;
    }
    size_t l = 0;
    for (; l + 1 < lanes; l += 2) {
        if (!twoLanes(sections.data(), sections.size(), ins[l], outs[l], ins[l + 1], outs[l + 1], frames, direction,
                      progress))
            return false;
    }
    if (l < lanes) return oneLane(sections.data(), sections.size(), ins[l], outs[l], frames, direction, progress);
    return true;
}

bool cascadeInterleaved(std::span<const Section> sections, const double* in, double* out, uint64_t frames,
                        size_t channels, Direction direction, Progress& progress) {
    constexpr size_t kMaxChannels = 8;
    if (channels > kMaxChannels) {
        for (size_t c = 0; c < channels; ++c) {
            if (!cascade(sections, channelLane(in, channels, c), channelLane(out, channels, c), frames, direction,
                         progress))
                return false;
        }
        return true;
    }
    ConstLane ins[kMaxChannels] = {{nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0},
                                   {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}};
    Lane outs[kMaxChannels] = {};
    for (size_t c = 0; c < channels; ++c) {
        ins[c] = channelLane(in, channels, c);
        outs[c] = channelLane(out, channels, c);
    }
    return cascadeLanes(sections, {ins, channels}, {outs, channels}, frames, direction, progress);
}

bool zeroPhase(std::span<const Section> sections, ConstLane in, Lane scratch, Lane out, uint64_t frames,
               Progress& progress) {
    return cascade(sections, in, scratch, frames, Direction::forward, progress) &&
           cascade(sections, scratch, out, frames, Direction::reverse, progress);
}

bool zeroPhaseInterleaved(std::span<const Section> sections, const double* in, double* scratch, double* out,
                          uint64_t frames, size_t channels, Progress& progress) {
    return cascadeInterleaved(sections, in, scratch, frames, channels, Direction::forward, progress) &&
           cascadeInterleaved(sections, scratch, out, frames, channels, Direction::reverse, progress);
}

std::complex<double> response(const Section& s, double hz, double rateHz) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * hz / rateHz);  // z⁻¹
    const std::complex<double> z2 = z1 * z1;
    return (s.b0 + s.b1 * z1 + s.b2 * z2) / (1.0 - s.c1 * z1 - s.c2 * z2);
}

std::complex<double> response(std::span<const Section> sections, double hz, double rateHz) {
    std::complex<double> h = 1.0;
    for (const Section& s : sections) h *= response(s, hz, rateHz);
    return h;
}

double magnitudeDb(std::complex<double> h) { return 20.0 * std::log10(std::abs(h)); }

}  // namespace quiramo::dsp
