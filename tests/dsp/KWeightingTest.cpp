// The K-weighting designs: the values the loudness meter has always used, to the last bit.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "dsp/KWeighting.h"

namespace quiramo::dsp {
namespace {

// The designs as the meter first wrote them, with the denominator subtracted:
// y = b0·x + b1·x1 + b2·x2 − a1·y1 − a2·y2, returned as {b0, b1, b2, a1, a2}.
struct Subtracted {
    double b0, b1, b2, a1, a2;
};

Subtracted shelfAsWritten(double fs) {
    const double q = 1.0 / std::numbers::sqrt2;
    const double vh = std::pow(10.0, 4.0 / 20.0), vb = std::pow(10.0, 2.0 / 20.0);
    const double k = std::tan(std::numbers::pi * 1682.0 / fs);
    const double a0 = 1.0 + k / q + k * k;
    return {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
            2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
}

Subtracted highPassAsWritten(double fs) {
    const double q = 0.5;
    const double k = std::tan(std::numbers::pi * 38.0 / fs);
    const double a0 = 1.0 + k / q + k * k;
    return {1.0 / a0, -2.0 / a0, 1.0 / a0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
}

// Negation is exact, so the added-feedback form holds the same bits with the sign turned.
void expectSameBits(const Section& got, const Subtracted& want, const char* what, double fs) {
    EXPECT_EQ(got.b0, want.b0) << what << " at " << fs;
    EXPECT_EQ(got.b1, want.b1) << what << " at " << fs;
    EXPECT_EQ(got.b2, want.b2) << what << " at " << fs;
    EXPECT_EQ(got.c1, -want.a1) << what << " at " << fs;
    EXPECT_EQ(got.c2, -want.a2) << what << " at " << fs;
}

TEST(KWeighting, DesignsGiveTheMetersCoefficientsAtEveryRate) {
    for (double fs : {44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 32000.0, 22050.0}) {
        expectSameBits(kWeightingShelf(fs), shelfAsWritten(fs), "shelf", fs);
        expectSameBits(kWeightingHighPass(fs), highPassAsWritten(fs), "high pass", fs);
    }
}

TEST(KWeighting, CoefficientsAt48kHzAreTheDesignValues) {
    // Feedback terms added: c1 = −a1, c2 = −a2 of the familiar subtracted form.
    const double expected[2][5] = {{1.5351722789171889, -2.6917030820199477, 1.1983529243618682,
                                    1.6906327554159912, -0.73245487667510056},
                                   {0.99504429701789177, -1.9900885940357835, 0.99504429701789177,
                                    1.9900762840184232, -0.99010090405314388}};
    const Section got[2] = {kWeightingShelf(48000.0), kWeightingHighPass(48000.0)};
    for (int s = 0; s < 2; ++s) {
        const double values[5] = {got[s].b0, got[s].b1, got[s].b2, got[s].c1, got[s].c2};
        for (int i = 0; i < 5; ++i) {
            EXPECT_NEAR(values[i], expected[s][i], 4e-16 * std::fabs(expected[s][i]))
                << "stage " << s + 1 << " term " << i;
        }
    }
}

TEST(KWeighting, ShelfAndHighPassHaveTheirShape) {
    const double fs = 48000.0;
    const Section shelf = kWeightingShelf(fs), pass = kWeightingHighPass(fs);
    EXPECT_NEAR(magnitudeDb(response(shelf, 0.0, fs)), 0.0, 1e-9);
    EXPECT_NEAR(magnitudeDb(response(shelf, 20000.0, fs)), 4.0, 0.1);
    EXPECT_NEAR(magnitudeDb(response(pass, 1000.0, fs)), 0.0, 0.02);
    EXPECT_LT(magnitudeDb(response(pass, 10.0, fs)), -20.0);
}

}  // namespace
}  // namespace quiramo::dsp
