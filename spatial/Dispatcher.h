#pragma once
// The enhancement dispatcher: runs Enhancement 1 (stage 1) or Enhancement 2 (stage 2)
// under the stage contract.
//
// Stage contract: every enhancement operation takes only the stage number and finds the rest
// in the job record. Stage 1 reads filterType_1 and audioBuf_0 (srcChannels per frame) and
// writes audioBuf_1 (dstChannels_1); stage 2 reads filterType_2 and audioBuf_1 and writes
// audioBuf_2 (dstChannels_2). Both run over dstFrames frames at dstFrameRate. The pipeline
// allocates the zero-filled output before the stage; an operation that completes sets
// error to 0, one that cannot get memory sets error 2.

#include <cstdint>

namespace quiramo {
class AudioFile;

// Logs the stage's enhancement and runs its operations in order.
void StereoEnhancement(AudioFile& job, unsigned stage);

// None and Hi-Res: the stage input copied unchanged to the stage output (Hi-Res changes
// only the rate and word length around the stages). With the output left unallocated, the
// input buffer itself becomes the output.
void StereoCorrectionNone(AudioFile& job, unsigned stage);

// True when the stage's type keeps the layout and can work in its input (None and Hi-Res
// pass it through; the stereo replay curves, the recording curve and the tape conversions
// equalise it in place), so the pipeline may leave the output for the stage to take over.
bool stageHandsInputOn(uint64_t type);

// True when the stage's operation may hold whole-track temporaries of its own (a stereo
// scratch buffer, wow correction's tracks): every type but None and Hi-Res.
bool stageHoldsScratch(uint64_t type);

}  // namespace quiramo
