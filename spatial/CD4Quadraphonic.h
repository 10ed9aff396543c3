#pragma once
// Discrete four-channel (CD-4) records decoded from a 96 kHz needle-drop.
//
// Each groove wall carries front + back in its baseband and, above it, a subcarrier
// frequency-modulated by front − back. The dispatcher runs three operations in stage 1:
//
// 1. CD4_Quadraphonic_1_InputSubFM splits each wall at 15 kHz (zero phase), leaves the
//    baseband as mid and side in the stage input, checks that a subcarrier is there at all,
//    levels it (AGC) and demodulates it into the difference signal D, which it leaves in
//    both channels of job.audioBuf_0_sub (allocated by the pipeline for these types only).
// 2. PhonographEQ replays the mid/side baseband (RIAA) into channels 0 and 1 of the
//    six-channel stage output, with the CD-4 restoration options.
// 3. CD4_Quadraphonic_2_LevelCompOutput brings D to the level of the baseband and writes the
//    four speakers (L, R, Ls, Rs; C and LFE silent).
//
// Without a subcarrier (a plain stereo record) the job completes with the no-RADAR warning
// and the output is the baseband matrix alone.

#include <cstdint>

#include "core/Progress.h"
#include "dsp/Sections.h"

namespace quiramo {
class AudioFile;

// Types JVC CD-4 and High-Quality CD-4 Quadraphonic, stage 1 only.
void CD4_Quadraphonic_1_InputSubFM(AudioFile& job, unsigned stage);
void CD4_Quadraphonic_2_LevelCompOutput(AudioFile& job, unsigned stage);

namespace cd4 {

struct AgcCount {
    uint64_t treated = 0;  // chunks whose peak set the gain
    uint64_t chunks = 0;   // chunks of 100 samples, the last one holding the remainder
};

// The subcarrier's automatic gain control on one lane, in place, chunk by chunk: a chunk with
// more than half of its samples above `threshold` brings the gain down so that its peak sits
// at the threshold; otherwise the gain recovers by about 0.1 dB per chunk up to 1. Every
// sample is then multiplied by `makeUp`. One progress step per sample.
bool automaticGain(dsp::Lane x, uint64_t frames, double threshold, double makeUp, Progress& progress,
                   AgcCount& count);

}  // namespace cd4

}  // namespace quiramo
