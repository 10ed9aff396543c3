#pragma once
// The QUERNWALD crossfeed family: a first-order high-pass per channel feeds the high-passed
// side signal across between the channels, so L + R passes and the side above the corner
// shrinks by (1 − 2g).
//
// Quernwald serves QUERNWALD and Bride of QUERNWALD as whole enhancements (stereo out) and
// is the first step of Cantor 40 Surround and Cinema Surround 4.0, where it writes the
// crossfed front pair into channels 0 and 1 of the six-channel output.
// QuernwaldTSym runs the crossfeed at a higher corner forward and then backward in time
// (zero phase) and widens the result.

namespace quiramo {
class AudioFile;

void Quernwald(AudioFile& job, unsigned stage);
void QuernwaldTSym(AudioFile& job, unsigned stage);

}  // namespace quiramo
