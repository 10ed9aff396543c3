#include "dsp/Sections.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <numbers>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quiramo::dsp {
namespace {

// The longest cascade one pass takes; longer ones run in chunks of this many sections,
// which gives the same results.
constexpr size_t kMaxCascade = 16;

// A cascade of recurrences is bound by the latency of each recurrence, not by arithmetic or
// memory: in a plain loop section k + 1 waits for section k's result of the same frame. The
// passes here run the sections as a staggered wavefront instead. In step t, section k works
// on frame t − k, whose input section k − 1 produced in step t − 1, so every section of a
// step is independent of the others and their latencies overlap. Two lanes share each
// vector register (a stereo pair, or a lone lane beside a copy of itself), and for short
// cascades several pairs run in one loop. Each value is still computed by the expression of
// SectionState::step from the same operands, so the results are those of the plain loop
// to the bit.
//
// Every section remembers its last three outputs, which are also the next section's last
// three inputs, in three slots used in turn: step t writes slot t mod 3.
using Pair = double __attribute__((vector_size(2 * sizeof(double))));

inline Pair both(double v) {
    return Pair{v, v};
}

// A lane being walked forward or backward: sample n of the walk is p[i], i = first + n·step
// (unsigned wrap for the backward walk; a position before frame 0 is never dereferenced).
struct Cursor {
    const double* in;
    size_t i;
    size_t iStep;
    double* out;
    size_t o;
    size_t oStep;
};

Cursor cursor(ConstLane in, Lane out, uint64_t frames, Direction d) {
    if (d == Direction::reverse) {
        return {in.p,  (frames - 1) * in.stride,  size_t{0} - in.stride,
                out.p, (frames - 1) * out.stride, size_t{0} - out.stride};
    }
    return {in.p, 0, in.stride, out.p, 0, out.stride};
}

// G pairs of lanes through K sections. Lane 2g is the low half of pair g's registers, lane
// 2g + 1 the high half.
template <size_t G, size_t K>
struct Wave {
    Pair b0[K], b1[K], b2[K], c1[K], c2[K];
    Pair y[G][K][3];  // each section's last three outputs, by slot
    Pair x[G][3];     // the first section's last three inputs, by slot
    Cursor lanes[2 * G];
};

// Step t (slot s = t mod 3) for sections hi down to lo. Going down, a section reads the
// outputs of the one before it before that one overwrites its oldest.
template <size_t G, size_t K>
[[gnu::always_inline]] inline void advance(Wave<G, K>& w, size_t s, size_t lo, size_t hi) {
    const size_t newest = s == 0 ? 2 : s - 1;
    const size_t second = s == 2 ? 0 : s + 1;
    for (size_t k = hi + 1; k-- > lo;) {
        for (size_t g = 0; g < G; ++g) {
            const Pair* in = k == 0 ? w.x[g] : w.y[g][k - 1];
            const Pair x0 = k == 0 ? in[s] : in[newest];
            const Pair x1 = k == 0 ? in[newest] : in[second];
            const Pair x2 = k == 0 ? in[second] : in[s];
            Pair* out = w.y[g][k];
            out[s] =
                w.b0[k] * x0 + w.b1[k] * x1 + w.b2[k] * x2 + w.c1[k] * out[newest] + w.c2[k] * out[second];
        }
    }
}

template <size_t G, size_t K>
[[gnu::always_inline]] inline void readFrame(Wave<G, K>& w, size_t s) {
    for (size_t g = 0; g < G; ++g) {
        Cursor& a = w.lanes[2 * g];
        Cursor& b = w.lanes[2 * g + 1];
        w.x[g][s] = Pair{a.in[a.i], b.in[b.i]};
        a.i += a.iStep;
        b.i += b.iStep;
    }
}

template <size_t G, size_t K>
[[gnu::always_inline]] inline void writeFrame(Wave<G, K>& w, size_t s) {
    for (size_t g = 0; g < G; ++g) {
        Cursor& a = w.lanes[2 * g];
        Cursor& b = w.lanes[2 * g + 1];
        const Pair v = w.y[g][K - 1][s];
        a.out[a.o] = v[0];
        b.out[b.o] = v[1];
        a.o += a.oStep;
        b.o += b.oStep;
    }
}

// One whole step t of a pass over n frames, with the sections that have a frame to work on.
template <size_t G, size_t K>
void edgeStep(Wave<G, K>& w, uint64_t t, uint64_t n) {
    const size_t s = static_cast<size_t>(t % 3);
    const size_t lo = t >= n ? static_cast<size_t>(t - n + 1) : 0;
    const size_t hi = t >= K - 1 ? K - 1 : static_cast<size_t>(t);
    if (lo == 0) readFrame(w, s);
    advance(w, s, lo, hi);
    if (hi == K - 1) writeFrame(w, s);
}

// A step in the body of the pass, where every section works: slot known at compile time.
template <size_t G, size_t K, size_t S>
[[gnu::always_inline]] inline void bodyStep(Wave<G, K>& w) {
    readFrame(w, S);
    advance(w, S, 0, K - 1);
    writeFrame(w, S);
}

// n steps of the progress. The common case, no report due, is a subtraction: no call for
// the compiler to save the registers around.
inline bool stepProgress(Progress& progress, uint64_t n) {
    if (progress.countdown > n) {
        progress.countdown -= n;
        return true;
    }
    return progress.steps(n);
}

// The pass: `real` is the number of lanes that count progress (2G, or 2G − 1 when the last
// pair holds a lone lane twice).
template <size_t G, size_t K>
bool wavePass(const Section* sections, const Cursor* lanes, uint64_t n, unsigned real, Progress& progress) {
    Wave<G, K> w;
    for (size_t k = 0; k < K; ++k) {
        w.b0[k] = both(sections[k].b0);
        w.b1[k] = both(sections[k].b1);
        w.b2[k] = both(sections[k].b2);
        w.c1[k] = both(sections[k].c1);
        w.c2[k] = both(sections[k].c2);
    }
    for (size_t g = 0; g < G; ++g) {
        for (auto& slots : w.y[g])
            for (Pair& v : slots) v = Pair{};
        for (Pair& v : w.x[g]) v = Pair{};
    }
    for (size_t l = 0; l < 2 * G; ++l) w.lanes[l] = lanes[l];

    // The first K − 1 steps fill the wavefront; then every step gives a frame.
    const uint64_t steps = n + K - 1;
    const uint64_t bodyEnd = n;  // steps K − 1 … n − 1 have every section working
    uint64_t t = 0;
    for (; t < steps && (t < K - 1 || t >= bodyEnd || t % 3 != 0); ++t) {
        edgeStep(w, t, n);
        if (t >= K - 1 && !stepProgress(progress, real)) return false;
    }
    if (t + 3 <= bodyEnd) {
        // The body on a copy that is only ever indexed by constants, so that the compiler
        // can keep it in registers as far as they go.
        Wave<G, K> v = w;
        for (; t + 3 <= bodyEnd; t += 3) {
            // A step of the progress per frame given, as the plain loop counts: a stop leaves
            // the output written up to the frame whose step said so.
            bodyStep<G, K, 0>(v);
            if (!stepProgress(progress, real)) return false;
            bodyStep<G, K, 1>(v);
            if (!stepProgress(progress, real)) return false;
            bodyStep<G, K, 2>(v);
            if (!stepProgress(progress, real)) return false;
        }
        w = v;
    }
    for (; t < steps; ++t) {
        edgeStep(w, t, n);
        if (t >= K - 1 && !stepProgress(progress, real)) return false;
    }
    return true;
}

using WavePass = bool (*)(const Section*, const Cursor*, uint64_t, unsigned, Progress&);

template <size_t G, size_t... Ks>
constexpr std::array<WavePass, sizeof...(Ks)> wavePasses(std::index_sequence<Ks...>) {
    return {&wavePass<G, Ks + 1>...};
}

// By number of sections (1 … kMaxCascade), one pair of lanes at a time.
constexpr auto kPairPasses = wavePasses<1>(std::make_index_sequence<kMaxCascade>());

#if defined(__x86_64__)
// ---- The same wavefront four values wide, where the processor has AVX ------------------
//
// A pair of lanes fills half a 256-bit register; the other half takes the next section, so
// register m holds sections 2m and 2m + 1 of both lanes (a last, odd section is paired with
// one whose coefficients are zero and whose output goes nowhere). The input of register m
// is then the upper half of register m − 1 beside the lower half of register m, both from
// the step before: one shuffle per register per step. The arithmetic is that of the pairs,
// multiplies and adds in the same order (AVX has no fused multiply-add, so none can creep
// in), and so are the results.

#define QRM_AVX __attribute__((target("avx")))

template <size_t K>
struct QuadWave {
    static constexpr size_t M = (K + 1) / 2;
    __m256d b0[M], b1[M], b2[M], c1[M], c2[M];
    __m256d x[M][3];  // each register's last three inputs, by slot
    __m256d y[M][3];  // and its last three outputs
    Cursor lanes[2];
};

// Step t (slot s): every register's input from the outputs of step t − 1, then its
// sections. While the wavefront fills (t < K − 1) the sections that have no frame yet must
// keep their state at zero, so their results are masked off; once it drains, the sections
// past their last frame may compute what they like, as no working section reads them.
template <size_t K, bool Filling>
[[gnu::always_inline]] QRM_AVX inline void quadAdvance(QuadWave<K>& w, size_t s, __m128d in, uint64_t t) {
    constexpr size_t M = QuadWave<K>::M;
    const size_t newest = s == 0 ? 2 : s - 1;
    const size_t second = s == 2 ? 0 : s + 1;
    for (size_t m = M; m-- > 0;) {
        if (m == 0) {
            w.x[0][s] = _mm256_permute2f128_pd(_mm256_castpd128_pd256(in), w.y[0][newest], 0x20);
        } else {
            w.x[m][s] = _mm256_permute2f128_pd(w.y[m - 1][newest], w.y[m][newest], 0x21);
        }
    }
    for (size_t m = 0; m < M; ++m) {
        __m256d v = _mm256_mul_pd(w.b0[m], w.x[m][s]);
        v = _mm256_add_pd(v, _mm256_mul_pd(w.b1[m], w.x[m][newest]));
        v = _mm256_add_pd(v, _mm256_mul_pd(w.b2[m], w.x[m][second]));
        v = _mm256_add_pd(v, _mm256_mul_pd(w.c1[m], w.y[m][newest]));
        v = _mm256_add_pd(v, _mm256_mul_pd(w.c2[m], w.y[m][second]));
        if constexpr (Filling) {
            const long long lower = 2 * m <= t ? -1 : 0, upper = 2 * m + 1 <= t ? -1 : 0;
            v = _mm256_and_pd(v, _mm256_castsi256_pd(_mm256_set_epi64x(upper, upper, lower, lower)));
        }
        w.y[m][s] = v;
    }
}

template <size_t K>
[[gnu::always_inline]] QRM_AVX inline __m128d quadRead(QuadWave<K>& w) {
    Cursor& a = w.lanes[0];
    Cursor& b = w.lanes[1];
    const __m128d v = _mm_set_pd(b.in[b.i], a.in[a.i]);
    a.i += a.iStep;
    b.i += b.iStep;
    return v;
}

template <size_t K>
[[gnu::always_inline]] QRM_AVX inline void quadWrite(QuadWave<K>& w, size_t s) {
    Cursor& a = w.lanes[0];
    Cursor& b = w.lanes[1];
    const __m256d last = w.y[QuadWave<K>::M - 1][s];
    const __m128d v = K % 2 == 1 ? _mm256_castpd256_pd128(last) : _mm256_extractf128_pd(last, 1);
    _mm_storel_pd(a.out + a.o, v);
    _mm_storeh_pd(b.out + b.o, v);
    a.o += a.oStep;
    b.o += b.oStep;
}

template <size_t K>
QRM_AVX void quadEdgeStep(QuadWave<K>& w, uint64_t t, uint64_t n) {
    const size_t s = static_cast<size_t>(t % 3);
    const __m128d in = t < n ? quadRead(w) : _mm_setzero_pd();
    if (t < K - 1) {
        quadAdvance<K, true>(w, s, in, t);
    } else {
        quadAdvance<K, false>(w, s, in, t);
        quadWrite(w, s);
    }
}

template <size_t K, size_t S>
[[gnu::always_inline]] QRM_AVX inline void quadBodyStep(QuadWave<K>& w) {
    quadAdvance<K, false>(w, S, quadRead(w), 0);
    quadWrite(w, S);
}

// One pair of lanes (real: 2, or 1 for a lone lane beside its copy), as wavePass.
template <size_t K>
QRM_AVX bool quadPass(const Section* sections, const Cursor* lanes, uint64_t n, unsigned real,
                      Progress& progress) {
    constexpr size_t M = QuadWave<K>::M;
    QuadWave<K> w;
    const Section none{0.0, 0.0, 0.0, 0.0, 0.0};
    for (size_t m = 0; m < M; ++m) {
        const Section& lo = sections[2 * m];
        const Section& hi = 2 * m + 1 < K ? sections[2 * m + 1] : none;
        w.b0[m] = _mm256_set_pd(hi.b0, hi.b0, lo.b0, lo.b0);
        w.b1[m] = _mm256_set_pd(hi.b1, hi.b1, lo.b1, lo.b1);
        w.b2[m] = _mm256_set_pd(hi.b2, hi.b2, lo.b2, lo.b2);
        w.c1[m] = _mm256_set_pd(hi.c1, hi.c1, lo.c1, lo.c1);
        w.c2[m] = _mm256_set_pd(hi.c2, hi.c2, lo.c2, lo.c2);
        for (size_t slot = 0; slot < 3; ++slot) w.x[m][slot] = w.y[m][slot] = _mm256_setzero_pd();
    }
    w.lanes[0] = lanes[0];
    w.lanes[1] = lanes[1];

    const uint64_t steps = n + K - 1;
    const uint64_t bodyEnd = n;
    uint64_t t = 0;
    for (; t < steps && (t < K - 1 || t >= bodyEnd || t % 3 != 0); ++t) {
        quadEdgeStep(w, t, n);
        if (t >= K - 1 && !stepProgress(progress, real)) return false;
    }
    if (t + 3 <= bodyEnd) {
        QuadWave<K> v = w;  // as in wavePass
        for (; t + 3 <= bodyEnd; t += 3) {
            quadBodyStep<K, 0>(v);
            if (!stepProgress(progress, real)) return false;
            quadBodyStep<K, 1>(v);
            if (!stepProgress(progress, real)) return false;
            quadBodyStep<K, 2>(v);
            if (!stepProgress(progress, real)) return false;
        }
        w = v;
    }
    for (; t < steps; ++t) {
        quadEdgeStep(w, t, n);
        if (t >= K - 1 && !stepProgress(progress, real)) return false;
    }
    return true;
}

// From this many sections on, a pair of lanes runs four values wide where it can (measured:
// below, the shuffles cost what the wider arithmetic saves; at ten sections it is some 15 %
// faster, at sixteen a third).
constexpr size_t kQuadFrom = 6;

template <size_t... Ks>
constexpr std::array<WavePass, sizeof...(Ks)> quadPasses(std::index_sequence<Ks...>) {
    return {&quadPass<Ks + kQuadFrom>...};
}

// By number of sections, from kQuadFrom.
constexpr auto kQuadPasses = quadPasses(std::make_index_sequence<kMaxCascade - kQuadFrom + 1>());

std::atomic<bool>& wideVectorsAllowed() {
    static std::atomic<bool> allowed{true};
    return allowed;
}

bool wideVectors() {
    static const bool avx = __builtin_cpu_supports("avx");
    return avx && wideVectorsAllowed().load(std::memory_order_relaxed);
}
#endif

// Short cascades leave the recurrences' latency exposed even as a wavefront; several pairs
// of lanes in one loop fill it.
struct Grouping {
    WavePass pass;
    size_t pairs;
};

Grouping grouping(size_t sections, size_t pairsLeft) {
    if (sections == 1 && pairsLeft >= 3) return {&wavePass<3, 1>, 3};
    if (sections == 1 && pairsLeft == 2) return {&wavePass<2, 1>, 2};
    if (sections == 2 && pairsLeft >= 2) return {&wavePass<2, 2>, 2};
#if defined(__x86_64__)
    if (sections >= kQuadFrom && wideVectors()) return {kQuadPasses[sections - kQuadFrom], 1};
#endif
    return {kPairPasses[sections - 1], 1};
}

// One section over one lane has nothing to overlap: the plain loop, state in registers.
bool plainPass(const Section& s, Cursor c, uint64_t n, Progress& progress) {
    const double b0 = s.b0, b1 = s.b1, b2 = s.b2, c1 = s.c1, c2 = s.c2;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    for (uint64_t f = 0; f < n; ++f, c.i += c.iStep, c.o += c.oStep) {
        const double x = c.in[c.i];
        const double y = b0 * x + b1 * x1 + b2 * x2 + c1 * y1 + c2 * y2;
        c.out[c.o] = y;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        if (!progress.step()) return false;
    }
    return true;
}

// One section over a last pair of lanes: two plain loops interleaved, as two scalar chains.
bool plainPairPass(const Section& s, Cursor a, Cursor b, uint64_t n, Progress& progress) {
    const double b0 = s.b0, b1 = s.b1, b2 = s.b2, c1 = s.c1, c2 = s.c2;
    double ax1 = 0.0, ax2 = 0.0, ay1 = 0.0, ay2 = 0.0;
    double bx1 = 0.0, bx2 = 0.0, by1 = 0.0, by2 = 0.0;
    for (uint64_t f = 0; f < n; ++f, a.i += a.iStep, a.o += a.oStep, b.i += b.iStep, b.o += b.oStep) {
        // Both inputs are read before either output is written: the lanes may share memory.
        const double ax = a.in[a.i];
        const double bx = b.in[b.i];
        const double ay = b0 * ax + b1 * ax1 + b2 * ax2 + c1 * ay1 + c2 * ay2;
        const double by = b0 * bx + b1 * bx1 + b2 * bx2 + c1 * by1 + c2 * by2;
        a.out[a.o] = ay;
        b.out[b.o] = by;
        ax2 = ax1;
        ax1 = ax;
        ay2 = ay1;
        ay1 = ay;
        bx2 = bx1;
        bx1 = bx;
        by2 = by1;
        by1 = by;
        if (!stepProgress(progress, 2)) return false;
    }
    return true;
}

// Lanes through at most kMaxCascade sections (at least one), a pair or a group of pairs at
// a time; a lone last lane runs beside a copy of itself whose output goes nowhere (or, with
// one section, alone in the plain loop).
bool waveLanes(const Section* sections, size_t count, const ConstLane* ins, const Lane* outs, size_t lanes,
               uint64_t frames, Direction d, Progress& progress) {
    double sink = 0.0;
    for (size_t l = 0; l < lanes;) {
        if (count == 1 && l + 1 == lanes)
            return plainPass(sections[0], cursor(ins[l], outs[l], frames, d), frames, progress);
        if (count == 1 && l + 2 == lanes)
            return plainPairPass(sections[0], cursor(ins[l], outs[l], frames, d),
                                 cursor(ins[l + 1], outs[l + 1], frames, d), frames, progress);
        const Grouping group = grouping(count, (lanes - l + 1) / 2);
        Cursor c[6];
        unsigned real = 0;
        for (size_t i = 0; i < 2 * group.pairs; ++i) {
            if (l + i < lanes) {
                c[i] = cursor(ins[l + i], outs[l + i], frames, d);
                ++real;
            } else {
                c[i] = cursor(ins[lanes - 1], {&sink, 0}, frames, d);
            }
        }
        if (!group.pass(sections, c, frames, real, progress)) return false;
        l += real;
    }
    return true;
}

bool copyLane(ConstLane in, Lane out, uint64_t frames, Progress& progress) {
    for (uint64_t n = 0; n < frames; ++n) {
        out[n] = in[n];
        if (!progress.step()) return false;
    }
    return true;
}

}  // namespace

void setWideVectorsForTesting(bool allowed) {
#if defined(__x86_64__)
    wideVectorsAllowed().store(allowed);
#else
    (void)allowed;
#endif
}

bool cascade(std::span<const Section> sections, ConstLane in, Lane out, uint64_t frames, Direction direction,
             Progress& progress) {
    return cascadeLanes(sections, {&in, 1}, {&out, 1}, frames, direction, progress);
}

bool cascadeLanes(std::span<const Section> sections, std::span<const ConstLane> ins,
                  std::span<const Lane> outs, uint64_t frames, Direction direction, Progress& progress) {
    const size_t lanes = std::min(ins.size(), outs.size());
    if (frames == 0 || lanes == 0) return true;
    if (sections.empty()) {
        for (size_t l = 0; l < lanes; ++l) {
            if (!copyLane(ins[l], outs[l], frames, progress)) return false;
        }
        return true;
    }
    // A long cascade in chunks: the later chunks read what the earlier ones wrote.
    for (size_t first = 0; first < sections.size(); first += kMaxCascade) {
        const size_t count = std::min(kMaxCascade, sections.size() - first);
        if (first == 0) {
            if (!waveLanes(sections.data(), count, ins.data(), outs.data(), lanes, frames, direction,
                           progress))
                return false;
        } else {
            ConstLane written[8] = {{nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0},
                                    {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}};
            for (size_t l0 = 0; l0 < lanes; l0 += 8) {
                const size_t m = std::min<size_t>(8, lanes - l0);
                for (size_t l = 0; l < m; ++l) written[l] = outs[l0 + l];
                if (!waveLanes(sections.data() + first, count, written, outs.data() + l0, m, frames,
                               direction, progress))
                    return false;
            }
        }
    }
    return true;
}

bool cascadeInterleaved(std::span<const Section> sections, const double* in, double* out, uint64_t frames,
                        size_t channels, Direction direction, Progress& progress) {
    constexpr size_t kMaxChannels = 8;
    ConstLane ins[kMaxChannels] = {{nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0},
                                   {nullptr, 0}, {nullptr, 0}, {nullptr, 0}, {nullptr, 0}};
    Lane outs[kMaxChannels] = {};
    // More channels than that run in groups of kMaxChannels.
    for (size_t c0 = 0; c0 < channels; c0 += kMaxChannels) {
        const size_t m = std::min(kMaxChannels, channels - c0);
        for (size_t c = 0; c < m; ++c) {
            ins[c] = channelLane(in, channels, c0 + c);
            outs[c] = channelLane(out, channels, c0 + c);
        }
        if (!cascadeLanes(sections, {ins, m}, {outs, m}, frames, direction, progress)) return false;
    }
    return true;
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

double magnitudeDb(std::complex<double> h) {
    return 20.0 * std::log10(std::abs(h));
}

}  // namespace quiramo::dsp
