#pragma once
// Pop/click and crackle removal for a stereo needle-drop.
//
// A click is a run of samples standing far above the local RMS level (a 20 ms window around
// each frame). Every sample of a click region, extended by 0.35 ms on both sides, that lies
// above the local RMS is set to a fixed level below it; everything else is left exactly as it
// was. Two passes: the first (only when the channels are not nearly mono, ccc below 20 dB)
// looks at each channel alone; the second also asks for the click in the difference signal
// (L − R)/2, which programme material rarely reaches. Crackle mode repairs only above 2 kHz:
// the band below comes from the input unchanged.

#include "record/AudioFile.h"

namespace quiramo {

// In place on `stereo`, two interleaved channels of job.dstFrames frames at job.dstFrameRate;
// reads job.ccc, the channel correlation in dB measured at analysis. `popClick` and `crackle`
// choose the mode (crackle when set; at least one of them must be). Sets the state texts
// "Pop-Click Removal: Allocating buffers..." and "Pop-Click Removal...", logs its lines,
// reports progress every (frames/100) × F steps (F 10 or 18 with the first pass, 5 or 13
// without), and sets error 0 when done.
// A track no longer than the 20 ms window is left unchanged with a warning in the log.
// Returns false when the job is to stop: cancelled, or its working memory could not be had
// (error 2; the buffer is then unchanged, as nothing has run yet).
// Working memory: one byte per frame, plus a stereo low band of the whole track in crackle
// mode.
bool PopClick_Crackle(AudioFile& job, double* stereo, bool popClick, bool crackle);

}  // namespace quiramo
