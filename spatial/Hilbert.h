#pragma once
// The matrix decoders (QS, SQ, Matrix H, Ambisonic UHJ) and the Raumformer pseudo-stereo
// treatments, all built on one phase-splitting network: every input signal goes through two
// all-pass paths, A and B, whose outputs differ in phase by about 90° over most of the band.
// Each decoder then forms its outputs as fixed sums of the in-phase (A) and quadrature (B)
// versions of its two inputs.
//
// The quadraphonic decoders write the six-channel layout L, R, C, LFE, Ls, Rs with C and
// LFE silent (4.0 inside 5.1); the Raumformer types write two channels.

#include "dsp/Design.h"
#include "dsp/Sections.h"

namespace quiramo {
class AudioFile;

// Types QS, SQ, Matrix H and Ambisonic UHJ Quadraphonic, Raumformer Loudspeakers and
// Headphones.
void Hilbert(AudioFile& job, unsigned stage);

// The network at a stage rate: path B leads path A by close to 90°.
struct PhaseSplitter {
    dsp::Section a;
    dsp::Section b;
};
PhaseSplitter phaseSplitter(dsp::StageRate rate);

}  // namespace quiramo
