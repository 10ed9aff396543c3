#pragma once
// The polyphase FIR kernel under every change of rate: decimation and interpolation by two,
// the speed change, and the true-peak interpolator of the loudness meter.
//
// An L-phase filter splits its taps into branches, tap p + L·m going to branch p; every
// output is then one branch against the input going back in time,
//
//     y = Σ_{j=0}^{n−1} h[j] · x[−j·step],
//
// x being the newest input sample and step the distance between frames in samples. The
// terms are added in increasing j to a sum that starts at zero, each a multiply then an
// add (or a fused multiply-add with FusedQuads, for the true-peak search only).
//
// A call works a block of outputs: P branches against V input positions `Spacing` samples
// apart, P × V independent sums whose latencies overlap. A vector lane does the arithmetic
// of one output alone, so a block gives, bit for bit, what the plain loop gives output by
// output; the blocks only decide how many sums are on the go at once.
//
// Scalar and Pairs belong in code compiled for the baseline processor: inside a function
// compiled for FMA the compiler may fuse their multiply and add (GCC does by default in
// C++), which would change the last bits. Such a function calls them through a function
// that is never inlined (see the true-peak search).

#include <cstddef>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quiramo::dsp::polyphase {

// How the sums are held, and the taps: one output per sum, ...
struct Scalar {
    using Vec = double;
    using Tap = double;
    static Tap tap(double h) { return h; }
    static void load(Vec& v, const double* p) { v = *p; }
    static void madd(Vec& acc, const Tap& h, const Vec& x) { acc += h * x; }
};

// ... two neighbouring samples (a stereo frame, or two frames of one channel) in one SSE2
// register, with every tap stored twice so that it is one load like the samples, ...
struct Pairs {
    using Vec = double __attribute__((vector_size(2 * sizeof(double))));
    using Tap = Vec;
    static Tap tap(double h) { return Vec{h, h}; }
    static void load(Vec& v, const double* p) { std::memcpy(&v, p, sizeof v); }  // no alignment to rely on
    static void madd(Vec& acc, const Tap& h, const Vec& x) { acc += h * x; }
};

#if defined(__x86_64__)
// ... or four neighbouring samples with a fused multiply-add (rounded once, so its sums
// differ from the others' in the last bits). Only for functions compiled with
// __attribute__((target("avx2,fma"))), run where the processor has both.
struct FusedQuads {
    using Vec = __m256d;
    using Tap = double;
    static Tap tap(double h) { return h; }
    __attribute__((target("avx2,fma"))) static void load(Vec& v, const double* p) { v = _mm256_loadu_pd(p); }
    __attribute__((target("avx2,fma"))) static void madd(Vec& acc, const Tap& h, const Vec& x) {
        acc = _mm256_fmadd_pd(_mm256_set1_pd(h), x, acc);
    }
};
#endif

// acc[p][v] += Σ_{j=0}^{n−1} h[p][j] · x[v·Spacing − j·step] for every branch p and
// position v, each sum extended in increasing j. The caller clears acc to start a sum.
// Every loaded sample serves all P branches before the next is loaded.
// Always inlined: in a caller compiled for AVX2 the FusedQuads operations can then be
// inlined too, which they cannot be into a function compiled for the baseline processor.
template <class Ops, size_t P, size_t V, size_t Spacing>
[[gnu::always_inline]] inline void accumulate(typename Ops::Vec (&acc)[P][V],
                                              const typename Ops::Tap* const (&h)[P], size_t n,
                                              const double* x, size_t step) {
    for (size_t j = 0; j < n; ++j) {
        const double* xj = x - j * step;
        for (size_t v = 0; v < V; ++v) {
            typename Ops::Vec xv;
            Ops::load(xv, xj + v * Spacing);
            for (size_t p = 0; p < P; ++p) Ops::madd(acc[p][v], h[p][j], xv);
        }
    }
}

// Taps in the form Ops keeps them.
template <class Ops>
void toTaps(const double* h, size_t n, typename Ops::Tap* out) {
    for (size_t j = 0; j < n; ++j) out[j] = Ops::tap(h[j]);
}

// Branch p of the L-phase split of `count` taps, each times `gain`: out[m] = gain ×
// taps[p + L·m] while there are taps, then zeros up to `length` (on finite input a zero
// tap adds an exact zero, so padding a branch to the length of the others changes no sum).
// Returns the number of taps the branch really has.
inline size_t splitBranch(const double* taps, size_t count, size_t phases, size_t p, double gain, double* out,
                          size_t length) {
    size_t m = 0;
    for (; p + phases * m < count && m < length; ++m) out[m] = gain * taps[p + phases * m];
    const size_t real = m;
    for (; m < length; ++m) out[m] = 0.0;
    return real;
}

}  // namespace quiramo::dsp::polyphase
