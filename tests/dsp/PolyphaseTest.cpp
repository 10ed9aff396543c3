// The polyphase kernel against the plain loop, bit for bit: the blocks and vector lanes
// only decide how many sums run at once, never what a sum adds or in which order.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/Polyphase.h"

namespace quiramo::dsp::polyphase {
namespace {

std::vector<double> noise(size_t n, unsigned seed, double scale) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> d(0.0, scale);
    std::vector<double> v(n);
    for (double& x : v) x = d(gen);
    return v;
}

bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A block's geometry and the plain sums it must give: for branch p, position v and lane l,
// Σ_j h[p][j] · x[v·spacing + l − j·step], added from zero in increasing j.
struct Geometry {
    size_t taps;     // per branch
    size_t step;     // samples between frames
    size_t spacing;  // samples between positions
};

template <size_t P, size_t V, size_t Lanes>
void plainSums(const std::vector<std::vector<double>>& h, const double* x, const Geometry& g, bool fused,
               double (&out)[P][V][Lanes]) {
    for (size_t p = 0; p < P; ++p) {
        for (size_t v = 0; v < V; ++v) {
            for (size_t l = 0; l < Lanes; ++l) {
                double acc = 0.0;
                for (size_t j = 0; j < g.taps; ++j) {
                    const double xj = *(x + v * g.spacing + l - j * g.step);
                    acc = fused ? std::fma(h[p][j], xj, acc) : acc + h[p][j] * xj;
                }
                out[p][v][l] = acc;
            }
        }
    }
}

// Runs the kernel with Ops over a block and compares every lane with the plain sums.
template <class Ops, size_t P, size_t V, size_t Spacing, size_t Lanes, class Run>
void checkBlock(const Geometry& g, bool fused, Run run) {
    const auto taps = noise(P * g.taps, static_cast<unsigned>(g.taps + 17 * P), 0.3);
    std::vector<std::vector<double>> h(P);
    std::vector<std::vector<typename Ops::Tap>> kept(P);
    const typename Ops::Tap* branches[P];
    for (size_t p = 0; p < P; ++p) {
        h[p].assign(taps.begin() + static_cast<long>(p * g.taps),
                    taps.begin() + static_cast<long>((p + 1) * g.taps));
        kept[p].resize(g.taps);
        toTaps<Ops>(h[p].data(), g.taps, kept[p].data());
        branches[p] = kept[p].data();
    }
    // History enough for every tap before the newest sample, and the block after it.
    const size_t history = (g.taps - 1) * g.step;
    const auto input = noise(history + V * Spacing + Lanes + 8, static_cast<unsigned>(V + 5 * Lanes), 4e6);
    const double* x = input.data() + history;

    double expected[P][V][Lanes];
    plainSums<P, V, Lanes>(h, x, {g.taps, g.step, Spacing}, fused, expected);
    double got[P][V][Lanes];
    run(branches, x, got);
    for (size_t p = 0; p < P; ++p)
        for (size_t v = 0; v < V; ++v)
            for (size_t l = 0; l < Lanes; ++l)
                EXPECT_TRUE(sameBits(got[p][v][l], expected[p][v][l]))
                    << "branch " << p << " position " << v << " lane " << l << ", " << g.taps
                    << " taps, step " << g.step << ": " << got[p][v][l] << " against " << expected[p][v][l];
}

template <class Ops, size_t P, size_t V, size_t Spacing>
void checkOps(const Geometry& g) {
    constexpr size_t kLanes = sizeof(typename Ops::Vec) / sizeof(double);
    checkBlock<Ops, P, V, Spacing, kLanes>(
        g, false, [&](const typename Ops::Tap* const(&h)[P], const double* x, double(&got)[P][V][kLanes]) {
            typename Ops::Vec acc[P][V] = {};
            accumulate<Ops, P, V, Spacing>(acc, h, g.taps, x, g.step);
            std::memcpy(got, acc, sizeof acc);
        });
}

TEST(Polyphase, BlocksGiveThePlainSumsBitForBit) {
    // The geometries of the callers (decimation, interpolation of 1, 2, 6 and other channel
    // counts, the speed change, the true peak) and a few more.
    for (size_t taps : {1u, 2u, 11u, 16u, 32u, 60u, 119u, 127u}) {
        SCOPED_TRACE(taps);
        checkOps<Scalar, 1, 1, 0>({taps, 1, 0});
        checkOps<Scalar, 2, 1, 0>({taps, 3, 0});
        checkOps<Scalar, 4, 4, 1>({taps, 1, 1});
        checkOps<Scalar, 2, 4, 1>({taps, 1, 1});
        checkOps<Pairs, 1, 1, 0>({taps, 2, 0});
        checkOps<Pairs, 1, 4, 4>({taps, 2, 4});
        checkOps<Pairs, 2, 4, 2>({taps, 1, 2});
        checkOps<Pairs, 2, 8, 2>({taps, 2, 2});
        checkOps<Pairs, 2, 3, 2>({taps, 6, 2});
        checkOps<Pairs, 3, 2, 5>({taps, 7, 5});
    }
}

#if defined(__x86_64__)
template <size_t P>
__attribute__((target("avx2,fma"))) void fusedBlock(const double* const (&h)[P], const double* x, size_t taps,
                                                    double (&got)[P][2][4]) {
    __m256d acc[P][2];
    for (auto& a : acc) a[0] = a[1] = _mm256_setzero_pd();
    accumulate<FusedQuads, P, 2, 4>(acc, h, taps, x, 1);
    for (size_t p = 0; p < P; ++p) {
        _mm256_storeu_pd(got[p][0], acc[p][0]);
        _mm256_storeu_pd(got[p][1], acc[p][1]);
    }
}

template <size_t P>
void checkFused(size_t taps) {
    checkBlock<FusedQuads, P, 2, 4, 4>(
        {taps, 1, 4}, true, [&](const double* const(&h)[P], const double* x, double(&got)[P][2][4]) {
            fusedBlock<P>(h, x, taps, got);
        });
}

TEST(Polyphase, FusedBlocksGiveThePlainFusedSums) {
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma"))
        GTEST_SKIP() << "no AVX2 and FMA here";
    for (size_t taps : {1u, 16u, 32u}) {
        SCOPED_TRACE(taps);
        checkFused<2>(taps);
        checkFused<4>(taps);
    }
}
#endif

TEST(Polyphase, SplitBranchesTakeEveryLthTapScaledAndPadWithZeros) {
    const double taps[7] = {1, 2, 3, 4, 5, 6, 7};
    double out[4];
    EXPECT_EQ(splitBranch(taps, 7, 3, 0, 3.0, out, 4), 3u);
    EXPECT_EQ(std::vector<double>(out, out + 4), (std::vector<double>{3, 12, 21, 0}));
    EXPECT_EQ(splitBranch(taps, 7, 3, 2, 3.0, out, 4), 2u);
    EXPECT_EQ(std::vector<double>(out, out + 4), (std::vector<double>{9, 18, 0, 0}));
    EXPECT_EQ(splitBranch(taps, 7, 2, 1, 2.0, out, 4), 3u);
    EXPECT_EQ(std::vector<double>(out, out + 4), (std::vector<double>{4, 8, 12, 0}));
    EXPECT_EQ(splitBranch(taps, 7, 1, 0, 1.0, out, 2), 2u);  // cut at the branch length
    EXPECT_EQ(std::vector<double>(out, out + 2), (std::vector<double>{1, 2}));
}

}  // namespace
}  // namespace quiramo::dsp::polyphase
