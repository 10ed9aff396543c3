#include "restoration/ReplayCurves.h"

#include "record/Catalogue.h"

namespace quiramo::restoration {
namespace {

using namespace catalogue;

// Values per stage rate, in the order 44100, 48000, 88200, 96000 Hz.
constexpr PerRate<double> perRate(double r44100, double r48000, double r88200, double r96000) {
    return {{r44100, r48000, r88200, r96000}};
}
constexpr PerRate<double> all(double v) {
    return perRate(v, v, v, v);
}
// One value at the base rates (44.1, 48 kHz), another at the high rates (88.2, 96 kHz).
constexpr PerRate<double> baseHigh(double base, double high) {
    return perRate(base, base, high, high);
}

// clang-format off
// ---- Phonograph sections ----------------------------------------------------------------
// Poles by the prewarped bilinear rule p = (1 − K)/(1 + K), K = tan(π·f/fs); numerators as tuned.
//                                 44100 Hz               48000 Hz               88200 Hz               96000 Hz
constexpr auto kPole50   = perRate(0.9929014613741289,    0.9934763406425917,    0.9964444320905285,    0.9967328505975043);  // bass pole 50 Hz, p1
constexpr auto kNum50    = perRate(0.003644580972715117,  0.0033807032879983566, 0.0021207423648872694, 0.0020105975352899177);  // bass numerator 50 Hz, b0 = b1 (tuned)
constexpr auto kPole16   = perRate(0.997722980659,        0.997907795085,        0.998860842228,        0.998953350378);  // bass pole 16 Hz, p1
constexpr auto kNum16    = perRate(0.00113850967,         0.001046102458,        0.000569578886,        0.000523324811);  // bass numerator 16 Hz, b0 = b1
constexpr auto kPole3138 = perRate(0.629534649728,        0.655192093986,        0.798172883394,        0.813148992939);  // bass pole 3138 Hz, p1
constexpr auto kNum3138  = perRate(0.185232675136,        0.172403953007,        0.100913558303,        0.09342550353);  // bass numerator 3138 Hz, b0 = b1
constexpr auto kPoleHP50 = perRate(0.992895802667,        0.993471138715,        0.996441592691,        0.996730241146);  // high-pass pole 50.04 Hz, p1
constexpr auto kNumHP50  = perRate(0.996447901334,        0.996735569357,        0.998220796346,        0.998365120573);  // high-pass numerator, b0 = −b1
constexpr auto kPole75   = perRate(0.7356154851135513,    0.7547176722148248,    0.8592065554937017,    0.8699380911443787);  // treble pole 2122 Hz, p2 (low-pass use)
constexpr auto kNum75    = perRate(0.13220068756758432,   0.12265867024262914,   0.07040133570726408,   0.06504032456203668);  // treble numerator 2122 Hz, d0 = d1
constexpr auto kPoleH75  = perRate(0.735615485114,        0.754717672215,        0.859206555494,        0.869938091144);  // treble pole 2122 Hz, p2 (high-pass use, P1 to P3)
constexpr auto kNumH75   = perRate(0.867807742557,        0.877358836107,        0.929603277747,        0.934969045572);  // treble high-pass numerator 2122 Hz, d0 = −d1
constexpr auto kPole50us = perRate(0.6250674767732355,    0.6509906221192737,    0.7955522347288015,    0.810705581514596);  // treble pole 3183 Hz, p2
constexpr auto kNum50us  = perRate(0.18746633347527722,   0.17450492845883434,   0.10230040265860627,   0.09477552266461532);  // treble numerator 3183 Hz, d0 = d1
constexpr auto kPole100  = perRate(0.7954940740503977,    0.8106513497853371,    0.8925661217272313,    0.9008782034159841);  // treble pole 1592 Hz, p2
constexpr auto kNum100   = perRate(0.10232932888245233,   0.09480240519258468,   0.053756457306385154,  0.049626603811118296);  // treble numerator 1592 Hz, d0 = d1
constexpr auto kPole25   = perRate(0.34464638059352876,   0.38641941762764537,   0.6250674767732355,    0.6509906221192737);  // treble pole 6366 Hz, p2
constexpr auto kNum25    = perRate(0.32767680970323665,   0.30679029118621093,   0.18746633347527722,   0.17450492845883434);  // treble numerator 6366 Hz, d0 = d1
// clang-format on

constexpr dsp::Section lowPass(double pole, double num) {
    return {num, num, 0.0, pole, 0.0};
}
constexpr dsp::Section highPass(double pole, double num) {
    return {num, -num, 0.0, pole, 0.0};
}

// ---- Curve assembly ------------------------------------------------------------------
// h0 / H1 at the base rates, at 88200 Hz and at 96000 Hz.
struct TrebleWeights {
    PerRate<double> h0, H1;
};
constexpr TrebleWeights treble(double h0Base, double H1Base, double h0At88200, double H1At88200,
                               double h0At96000, double H1At96000) {
    return {perRate(h0Base, h0Base, h0At88200, h0At96000), perRate(H1Base, H1Base, H1At88200, H1At96000)};
}
constexpr TrebleWeights kNoTreble = treble(1, 0, 1, 0, 1, 0);

constexpr ReplayCurve row(uint64_t type, CurveSection bass, PerRate<double> g0, PerRate<double> G1,
                          CurveSection trebleSection, TrebleWeights h) {
    return {type, bass, g0, G1, trebleSection, h.h0, h.H1};
}

using enum CurveSection;

// clang-format off
constexpr ReplayCurve kCurves[] = {
    //   type       bass    g0       G1 base / high             treble  h0 / H1: base     88200      96000
    row(kTypePA1,  LS50,   all(1),  baseHigh(8.97, 7.55),      T75,  treble(0.1, 0.9,   0.05, 0.95, 0.05, 0.95)),  // also CD-4
    row(kTypePA2,  LS50,   all(1),  baseHigh(6.34, 5.33),      T75,  treble(0.1, 0.9,   0.05, 0.95, 0.05, 0.95)),
    row(kTypePA3,  LS50,   all(1),  baseHigh(8.97, 7.55),      T50,  treble(0.16, 0.84, 0.08, 0.92, 0.08, 0.92)),
    row(kTypePB1,  LS50,   all(1),  baseHigh(8.97, 7.55),      T100, treble(0.08, 0.92, 0.04, 0.96, 0.04, 0.96)),
    row(kTypePB2,  LS50,   all(1),  baseHigh(6.34, 5.33),      T100, treble(0.08, 0.92, 0.04, 0.96, 0.04, 0.96)),
    row(kTypePC,   LS50,   all(1),  baseHigh(6.0, 5.16),       T50,  treble(0.16, 0.84, 0.08, 0.92, 0.08, 0.92)),
    row(kTypePD,   LS50,   all(1),  baseHigh(6.0, 6.0),        T25,  treble(0.27, 0.73, 0.14, 0.84, 0.14, 0.86)),  // H1 0.84 at 88.2 kHz, as the curve has it
    row(kTypePE,   LS50,   all(1),  baseHigh(8.97, 7.55),      none, kNoTreble),
    row(kTypePF,   none,   all(1),  baseHigh(0, 0),            none, kNoTreble),
    row(kTypePG,   LS50,   all(1),  baseHigh(5.0, 5.0),        none, kNoTreble),
    row(kTypePH,   LS50,   all(1),  baseHigh(5.0, 5.0),        T25,  treble(0.27, 0.73, 0.14, 0.84, 0.14, 0.86)),  // H1 0.84 at 88.2 kHz, as the curve has it
    row(kTypePJ,   LS50,   all(1),  baseHigh(5.0, 5.0),        T100, treble(0.08, 0.92, 0.04, 0.96, 0.04, 0.96)),
    row(kTypePK,   LP16,   all(0.25), all(56.234132519),       none, kNoTreble),  // +35 dB
    row(kTypePS,   LP16,   all(0),  all(56.234132519),         none, kNoTreble),  // +35 dB
    row(kTypePP1,  HP50,   all(0),  baseHigh(1, 1),            H75,  treble(0.5, 1.5,   0.5, 1.5,   0.5, 1.5)),
    row(kTypePP2,  LS50,   all(1),  baseHigh(2.84, 2.84),      H75,  treble(0.5, 1.25,  0.5, 1.25,  0.5, 1.25)),
    row(kTypePP3,  LS50,   all(1),  baseHigh(7.4, 7.4),        H75,  treble(1, 0.55,    1, 0.55,    1, 0.55)),
    //   CD de-emphasis: g0 and G1 per rate (44100, 48000, 88200, 96000)
    row(kTypeCD,   LP3138, perRate(0.335, 0.325, 0.307, 0.307), perRate(0.665, 0.675, 0.693, 0.693), none, kNoTreble),
};

// Second-order high-pass 19 Hz, Q 0.8:        b0                  b1                 b2                  c1                 c2
constexpr PerRate<dsp::Section> kRumble = {{{
    {0.998309130024653, -1.99661826004931, 0.998309130024653, 1.99661460220398, -0.996621917894634},  // 44100
    {0.998446436238529, -1.99689287247706, 0.998446436238529, 1.99688978446003, -0.996895960494091},  // 48000
    {0.999154307264975, -1.99830861452995, 0.999154307264975, 1.99830769929526, -0.998309529764634},  // 88200
    {0.999223000562458, -1.99844600112492, 0.999223000562458, 1.99844522852081, -0.998446773729021},  // 96000
}}};

constexpr ChannelRegime kRegimes[] = {
    {{1.0, 0.0, 0.0, 1.0}},      // 1 stereo
    {{0.5, 0.5, 0.5, 0.5}},      // 2 lateral: (L + R)·0.5
    {{0.75, 0.25, 0.25, 0.75}},  // 3 narrowed stereo
    {{0.5, -0.5, 0.5, -0.5}},    // 4 vertical: (L − R)·0.5
};

// ---- RIAA recording curve ------------------------------------------------------------
constexpr PerRate<RiaaRecording> kRiaaRecording = {{{
    //  k    d      e      g (treble numerator) l (treble pole)   u (500 Hz pole)  o (500 Hz numerator)
    {10, 0.904, 0.096, 0.354504790357, -0.290990419286, 0.93118411689, 0.965592058445},   // 44100
    {10, 0.904, 0.096, 0.40054381631, -0.19891236738, 0.936602207992, 0.968301103996},    // 48000
    {20, 0.951, 0.049, 0.354504790357, -0.290990419286, 0.965000655461, 0.98250032773},   // 88200
    {20, 0.951, 0.049, 0.40054381631, -0.19891236738, 0.967799088931, 0.983899544465},    // 96000
}}};

// ---- Tape sections: low-pass numerators (1 − p)/2, high-pass (1 + p)/2 ----------------------
//                                   44100 Hz         48000 Hz         88200 Hz         96000 Hz
constexpr auto kTapePole19_9 = perRate(0.997168742232,  0.997398482971,  0.998583369115,  0.9986983955);  // pole 19.9 Hz
constexpr auto kTapeNum19_9  = perRate(0.001415628884,  0.001300758514,  0.000708315442,  0.00065080225);  // numerator 19.9 Hz low-pass
constexpr auto kTapePole50   = perRate(0.992901461374,  0.993476340643,  0.996444432091,  0.996732850598);  // pole 50 Hz
constexpr auto kTapeNum50    = perRate(0.996450730687,  0.996738170321,  0.998222216045,  0.998366425299);  // numerator 50 Hz high-pass
constexpr auto kTapePole3183 = perRate(0.625067476773,  0.650990622119,  0.795552234729,  0.810705581515);  // pole 3183 Hz
constexpr auto kTapeNum3183  = perRate(0.812533738387,  0.82549531106,   0.897776117364,  0.905352790757);  // numerator 3183 Hz high-pass
constexpr auto kTapePole4547 = perRate(0.497292547067,  0.530562612354,  0.719113140958,  0.739269180138);  // pole 4547 Hz
constexpr auto kTapeNum4547  = perRate(0.748646273534,  0.765281306177,  0.859556570479,  0.869634590069);  // numerator 4547 Hz high-pass
constexpr auto kTapePole2274 = perRate(0.719059103967,  0.739218571649,  0.84983908697,   0.861237055082);  // pole 2274 Hz
constexpr auto kTapeNum2274  = perRate(0.859529551983,  0.869609285825,  0.924919543485,  0.930618527541);  // numerator 2274 Hz high-pass

constexpr TapeCurve kTapeCurves[] = {
    //  type      bass                 g0 G1  treble                h0  H1
    {kTypeTA, TapeSection::LP19_9, 1, 2, TapeSection::HP3183, 1, -0.3},    // 15 ips CCIR > NAB
    {kTypeTB, TapeSection::HP50,   0, 1, TapeSection::HP4547, 1, 0.428},   // 15 ips NAB > CCIR
    {kTypeTC, TapeSection::LP19_9, 1, 2, TapeSection::HP3183, 1, 0.4},     // 7.5 ips CCIR > NAB
    {kTypeTD, TapeSection::HP50,   0, 1, TapeSection::HP2274, 1, -0.286},  // 7.5 ips NAB > CCIR
};
// clang-format on

}  // namespace

dsp::Section curveSection(CurveSection section, StageRate r) {
    switch (section) {
        case LS50:
            return lowPass(kPole50[r], kNum50[r]);
        case LP16:
            return lowPass(kPole16[r], kNum16[r]);
        case LP3138:
            return lowPass(kPole3138[r], kNum3138[r]);
        case HP50:
            return highPass(kPoleHP50[r], kNumHP50[r]);
        case T75:
            return lowPass(kPole75[r], kNum75[r]);
        case T50:
            return lowPass(kPole50us[r], kNum50us[r]);
        case T100:
            return lowPass(kPole100[r], kNum100[r]);
        case T25:
            return lowPass(kPole25[r], kNum25[r]);
        case H75:
            return highPass(kPoleH75[r], kNumH75[r]);
        case none:
            break;
    }
    return {0.0, 0.0, 0.0, 0.0, 0.0};
}

const ReplayCurve* replayCurve(uint64_t type) {
    for (const ReplayCurve& c : kCurves) {
        if (c.type == type) return &c;
    }
    return nullptr;
}

const dsp::Section& rumbleFilter(StageRate rate) {
    return kRumble[rate];
}

const ChannelRegime* channelRegime(int regime) {
    if (regime < 1 || regime > 4) return nullptr;
    return &kRegimes[regime - 1];
}

const RiaaRecording& riaaRecording(StageRate rate) {
    return kRiaaRecording[rate];
}

dsp::Section tapeSection(TapeSection section, StageRate r) {
    switch (section) {
        case TapeSection::LP19_9:
            return lowPass(kTapePole19_9[r], kTapeNum19_9[r]);
        case TapeSection::HP50:
            return highPass(kTapePole50[r], kTapeNum50[r]);
        case TapeSection::HP3183:
            return highPass(kTapePole3183[r], kTapeNum3183[r]);
        case TapeSection::HP4547:
            return highPass(kTapePole4547[r], kTapeNum4547[r]);
        case TapeSection::HP2274:
            return highPass(kTapePole2274[r], kTapeNum2274[r]);
    }
    return {0.0, 0.0, 0.0, 0.0, 0.0};
}

const TapeCurve* tapeCurve(uint64_t type) {
    for (const TapeCurve& c : kTapeCurves) {
        if (c.type == type) return &c;
    }
    return nullptr;
}

}  // namespace quiramo::restoration
