#pragma once
// Three small enhancements.
//
// KestrelOneFilter (Kestrel ONE) makes the bass mono: below 150 Hz the difference between
// the channels is removed with a zero-phase low-pass, above it the stereo image is left
// alone. Number 1 or 2: stage input to stage output, both stereo. Number 101 or 102: a step
// of the phonograph restoration chain, in place on the stage's source buffer before the
// replay equalisation (audioBuf_0 with srcChannels for 101, audioBuf_1 with dstChannels_1
// for 102).
//
// Unlimiting: a second-order 10 Hz high-pass (two first-order sections) on every channel,
// taking out DC and subsonic content.
//
// Groove24 (Groove): a groove model for 24-bit output: stylus distortion (a quadratic
// term), or that distortion alone ("tap off"), and low-frequency surface noise at a set
// level. Its surface noise draws from the platform's random source.

#include "dsp/Design.h"

namespace quiramo {
class AudioFile;

// Unlimiting's first-order 10 Hz high-pass at a stage rate (the stage runs it twice).
dsp::Section unlimitingHighPass(dsp::StageRate rate);

void KestrelOneFilter(AudioFile& job, unsigned number);
void Unlimiting(AudioFile& job, unsigned stage);
void Groove24(AudioFile& job, unsigned stage);

}  // namespace quiramo
