#pragma once
// Lattice Delta, Twin Quads and QUERNWALD ZS1: a bass lift of the side signal, about
// +12 dB below 160 Hz. Lattice Delta applies it fully; Twin Quads and QUERNWALD ZS1 (the
// same audio under two names) blend 41.25 % of the treated signal with 58.75 % of the
// untreated one. Stereo in, stereo out; the mid signal passes unchanged.

namespace quiramo {
class AudioFile;

void LatticeDelta(AudioFile& job, unsigned stage);

}  // namespace quiramo
