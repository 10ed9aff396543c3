#include "dsp/Design.h"

#include <cmath>
#include <numbers>

namespace quiramo::dsp {

std::optional<StageRate> stageRate(uint32_t frameRateHz) {
    switch (frameRateHz) {
        case 44100: return StageRate::r44100;
        case 48000: return StageRate::r48000;
        case 88200: return StageRate::r88200;
        case 96000: return StageRate::r96000;
        default: return std::nullopt;
    }
}

double stageRateHz(StageRate r) {
    constexpr double kHz[] = {44100.0, 48000.0, 88200.0, 96000.0};
    return kHz[static_cast<size_t>(r)];
}

double prewarpHz(double cornerHz, double rateHz) { return std::tan(std::numbers::pi * cornerHz / rateHz); }

double cornerOfTimeConstantUs(double tauUs) { return 1.0 / (2.0 * std::numbers::pi * tauUs * 1e-6); }

Section bilinearFirstOrder(double n0, double n1, double d0, double d1, double k) {
    // s/w = (1/K)·(1 − z⁻¹)/(1 + z⁻¹): multiply through by K·(1 + z⁻¹).
    const double b0 = n0 * k + n1, b1 = n0 * k - n1;
    const double a0 = d0 * k + d1, a1 = d0 * k - d1;
    return {b0 / a0, b1 / a0, 0.0, -a1 / a0, 0.0};
}

Section bilinearSecondOrder(double n0, double n1, double n2, double d0, double d1, double d2, double k) {
    // Multiply through by K²·(1 + z⁻¹)².
    const double kk = k * k;
    const double b0 = n0 * kk + n1 * k + n2, b1 = 2.0 * (n0 * kk - n2), b2 = n0 * kk - n1 * k + n2;
    const double a0 = d0 * kk + d1 * k + d2, a1 = 2.0 * (d0 * kk - d2), a2 = d0 * kk - d1 * k + d2;
    return {b0 / a0, b1 / a0, b2 / a0, -a1 / a0, -a2 / a0};
}

Section lowPass1Hz(double cornerHz, double rateHz) {
    return bilinearFirstOrder(1.0, 0.0, 1.0, 1.0, prewarpHz(cornerHz, rateHz));
}

Section highPass1Hz(double cornerHz, double rateHz) {
    return bilinearFirstOrder(0.0, 1.0, 1.0, 1.0, prewarpHz(cornerHz, rateHz));
}

Section allPass1Hz(double cornerHz, double rateHz) {
    const double k = prewarpHz(cornerHz, rateHz);
    return allPass1((k - 1.0) / (k + 1.0));
}

Section allPass1(double a) { return {a, 1.0, 0.0, -a, 0.0}; }

Section shelf1Us(double poleUs, double zeroUs, double rateHz) {
    // Normalise s to the pole's corner: H = (1 + s·τz)/(1 + s·τp) = (1 + r·s')/(1 + s') with
    // s' = s·τp and r = τz/τp; the zero's corner is then warped by the pole's K. Warping
    // each corner exactly takes both: write the bilinear map per corner instead.
    const double kp = prewarpHz(cornerOfTimeConstantUs(poleUs), rateHz);
    const double kz = prewarpHz(cornerOfTimeConstantUs(zeroUs), rateHz);
    // (1 + s/wz)/(1 + s/wp) with s/w = (1/K)(1 − z⁻¹)/(1 + z⁻¹):
    // numerator K_z(1 + z⁻¹) + (1 − z⁻¹) over K_z, denominator likewise with K_p.
    const double b0 = (kz + 1.0) / kz, b1 = (kz - 1.0) / kz;
    const double a0 = (kp + 1.0) / kp, a1 = (kp - 1.0) / kp;
    return {b0 / a0, b1 / a0, 0.0, -a1 / a0, 0.0};
}

Section butterworthLowPass2Hz(double cornerHz, double rateHz, double q) {
    return bilinearSecondOrder(1.0, 0.0, 0.0, 1.0, 1.0 / q, 1.0, prewarpHz(cornerHz, rateHz));
}

Section butterworthHighPass2Hz(double cornerHz, double rateHz, double q) {
    return bilinearSecondOrder(0.0, 0.0, 1.0, 1.0, 1.0 / q, 1.0, prewarpHz(cornerHz, rateHz));
}

Section notchHz(double centreHz, double rateHz, double q) {
    return bilinearSecondOrder(1.0, 0.0, 1.0, 1.0, 1.0 / q, 1.0, prewarpHz(centreHz, rateHz));
}

Section lowShelf2Hz(double cornerHz, double rateHz, double gainDb, double q) {
    // H(s) = (A + √A/q·s + s²)/(1 + 1/q·s + s²)·... with A the linear gain: A at DC, 1 at
    // high frequencies (poles at the corner, zeros moved by √A).
    const double a = std::pow(10.0, gainDb / 20.0);
    const double r = std::sqrt(a);
    return bilinearSecondOrder(a, r / q, 1.0, 1.0, 1.0 / q, 1.0, prewarpHz(cornerHz, rateHz));
}

Section bandPass2Hz(double centreHz, double rateHz, double q) {
    return bilinearSecondOrder(0.0, 1.0 / q, 0.0, 1.0, 1.0 / q, 1.0, prewarpHz(centreHz, rateHz));
}

}  // namespace quiramo::dsp
