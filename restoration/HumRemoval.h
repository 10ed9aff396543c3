#pragma once
// Mains hum removal for both mains frequencies at once: ten narrow notches (Q 30) at 50,
// 100, 150, 200, 250 Hz and 60, 120, 180, 240, 300 Hz, run forward and then backward over
// the track (zero phase, each notch acting twice), optionally followed by a low shelf that
// gives back about 3 dB of bass below 160 Hz.
//
// Number 1 or 2: the enhancements Hum Removal and Hum Removal Bass Compensation, from the
// stage input to the stage output; the type decides the bass compensation.
// Number 101 or 102: a step of the phonograph restoration chain, in place on the stage
// output (audioBuf_1 with dstChannels_1, audioBuf_2 with dstChannels_2);
// useHumFilterBassCompensation decides, and for the CD-4 types (101 only)
// useHumFilterBassCompensationCD4, the switch of their own preferences tab. Their buffer has
// six channels and only the first two are filtered.

#include <vector>

#include "dsp/Sections.h"

namespace quiramo {
class AudioFile;

namespace restoration {
// One direction of the cascade at a frame rate: the ten notches, then the shelf when on.
std::vector<dsp::Section> humRemovalSections(double rateHz, bool bassCompensation);
}  // namespace restoration

void HumRemoval(AudioFile& job, unsigned number);

}  // namespace quiramo
