#pragma once
// The magnitude responses of the enhancements, from the very coefficients their stages run
// with, for drawing beside a measured spectrum. Read only: nothing here filters audio.
//
// A response is a cascade of sections per channel in the toolkit's convention, evaluated
// with dsp::response() / dsp::magnitudeDb(). A zero-phase filter (forward and backward
// over the track) is listed twice, which gives its magnitude; the phase of such a cascade
// means nothing. Stages whose effect depends on the signal (pop/click removal, level-
// dependent expanders, wow correction) or that mix the channels (mono bass, regimes other
// than stereo) have no response of their own: they are named in `notDrawn`.

#include <cstdint>
#include <string>
#include <vector>

#include "dsp/Design.h"
#include "dsp/Sections.h"

namespace quiramo {
class AudioFile;

namespace restoration {

struct ReplayCurve;
struct TapeCurve;

// A phonograph curve (or CD de-emphasis) as its two first-order sections: the direct path
// folded into each, U = (g0 + G1·B(z))·x, y = (h0 + H1·T(z))·U.
std::vector<dsp::Section> replayCurveSections(const ReplayCurve& curve, dsp::StageRate rate);
std::vector<dsp::Section> tapeCurveSections(const TapeCurve& curve, dsp::StageRate rate);
// The RIAA recording curve: input gain, treble rise, bass cut.
std::vector<dsp::Section> riaaRecordingSections(dsp::StageRate rate);
// The rumble filter, both directions.
std::vector<dsp::Section> rumbleSections(dsp::StageRate rate);

struct LinearResponse {
    // The cascade each of the first two channels goes through.
    std::vector<dsp::Section> sections;
    // Parts of the enhancement that have no fixed response and are left out of `sections`.
    std::vector<std::string> notDrawn;
    // False when nothing of the enhancement has a fixed per-channel response (surround,
    // matrix decoders, crossfeed, groove, speed and rate changes): draw nothing for it.
    bool known = false;
};

// The response of one enhancement type as the job's settings run it at `rateHz` (one of
// the four stage rates; any other rate gives an unknown response). None gives a known,
// empty (flat) response.
LinearResponse enhancementResponse(const AudioFile& job, uint64_t type, uint32_t rateHz);

// Both enhancements of the job, one after the other (Enhancement 1, then 2) at the stage
// rate of the job (dstFrameRate as decided for the output).
LinearResponse jobResponse(const AudioFile& job, uint32_t rateHz);

}  // namespace restoration
}  // namespace quiramo
