#pragma once
// The restoration stages the phonograph chain runs on its source buffer before the replay
// equalisation, in this order when switched on: GainRanging, CartridgeChannelBalance,
// DiscEchoRemoval, (wow correction), DarozAdResponseCorrection, (pop/click or crackle removal,
// restoration/PopClick.h), LpDistortionCancellation, then NeedleScratchRemoval or
// GradientNeedleScratchRemoval followed by ExciterChain.
//
// What every stage takes from the caller:
// - `stereo`: the chain's two-channel interleaved buffer of job.dstFrames frames, changed in
//   place. Samples are integer-scaled at job.dstSampleBits (full scale 2^(bits − 1)).
// - From the job record: dstFrames, dstFrameRate (44100, 48000, 88200 or 96000 Hz reach the
//   chain), dstSampleBits, and the stage's own settings where it has them (rmsRatio,
//   lpDistortionStylusRadius).
// Every stage sets its state text ("Gain Ranging..." and so on), reports progress 0 and then
// walks it towards 100, and writes its log lines. It returns false when the job is to stop
// (the job's error then holds "Cancelled. "): the caller returns at once. No stage allocates
// and none touches job.error; only ExciterChain needs the chain's temporary buffer.
//
// In the chain, with `src` the source buffer and `temp` the temporary buffer allocated after
// the pop/click stage:
//   if (job.useGainRanging && !GainRanging(job, src)) return;
//   if (job.useCartridgeBalance && !CartridgeChannelBalance(job, src)) return;
//   if (job.useDiscEchoRemoval && !DiscEchoRemoval(job, src)) return;
//   (wow)
//   if (job.usePhlux2ResponseCorrection && !DarozAdResponseCorrection(job, src)) return;
//   const int pc = job.phonographPopClick;
//   if ((pc == 2 || pc == 3) && !PopClick_Crackle(job, src, pc == 2, pc == 3)) return;
//   (allocate temp)
//   if (job.useLpDistortionCancel && !LpDistortionCancellation(job, src)) return;
//   if (job.phonographScratch == 2 && !NeedleScratchRemoval(job, src)) return;
//   if (job.phonographScratch == 3 && !(GradientNeedleScratchRemoval(job, src) && ExciterChain(job, src,
//   temp)))
//       return;

#include <cstdint>

#include "dsp/Design.h"
#include "record/AudioFile.h"

namespace quiramo {

// Lowers every 100 ms chunk (the last one may be shorter) in which no sample of either
// channel rises above −65 dBFS by 20 dB. Progress: one step per chunk, N = chunks/100 (1 for
// fewer than 100 chunks). Logs the number of chunks lowered.
bool GainRanging(AudioFile& job, double* stereo);

// Equalises the channels' levels from job.rmsRatio, the ratio p of their sums of squares
// (left over right) measured at analysis: left × p^(−1/4), right × p^(1/4), so that both end
// with the same RMS and their product is kept. A ratio that is not a positive finite number
// (a silent channel) balances nothing. N = frames/100.
bool CartridgeChannelBalance(AudioFile& job, double* stereo);

// A downward expander per channel: signals that stay below −60 dBFS lose 0.7 of their
// amplitude, louder ones at most 0.7 × the threshold per sample. N = 2·frames/100.
bool DiscEchoRemoval(AudioFile& job, double* stereo);

// A 1.5 dB shelf cut below 1 kHz: x − 0.16 × (first-order 1 kHz low-pass of x). Computed in
// place with the low-pass state in locals, so it needs no temporary buffer. At a rate with no
// coefficients it changes nothing. N = frames/100.
bool DarozAdResponseCorrection(AudioFile& job, double* stereo);

// Second-harmonic tracing correction from job.lpDistortionStylusRadius (µm): per frame
// d = (L + R)² × factor / full scale, L + d, R − d, with factor = 0.25 × (radius − 2) × 0.03.
// A 2 µm radius changes nothing. N = frames/100.
bool LpDistortionCancellation(AudioFile& job, double* stereo);

// Zero-phase eight-pole low-pass at 10 kHz: two Butterworth sections forward, then the same
// two backward, both in place. N = 2·frames/100 (a frame per pass).
bool NeedleScratchRemoval(AudioFile& job, double* stereo);

// Zero-phase low-pass of four Butterworth sections each way at a per-rate corner (8.4, 8.5,
// 8.9, 9 kHz), each direction also −1.5 dB; in place. N = 2·frames/100.
bool GradientNeedleScratchRemoval(AudioFile& job, double* stereo);

// Restores air after the gradient low-pass: two 2450 Hz Butterworth high-passes forward,
// full-wave rectified into `temp`, then two 4200 Hz high-passes backward over `temp`, a
// quarter of which is added to the source. `temp` is the chain's temporary buffer of
// dstFrames stereo frames (its contents are overwritten). N = 2·frames/100.
bool ExciterChain(AudioFile& job, double* stereo, double* temp);

// ---- Coefficient tables, for tests ----------------------------------------------------

namespace chain {
// Second-order Butterworth sections (Q 0.707) of the needle-scratch filters at a stage rate:
// the 44.1 kHz rows are the given values, the others designed from the same corners.
dsp::Section scratchLowPass(dsp::StageRate rate);             // 10 kHz
dsp::Section gradientLowPass(dsp::StageRate rate);            // 8400 / 8500 / 8900 / 9000 Hz
dsp::Section exciterForwardHighPass(dsp::StageRate rate);     // 2450 Hz
dsp::Section exciterBackwardHighPass(dsp::StageRate rate);    // 4200 Hz
dsp::Section responseCorrectionLowPass(dsp::StageRate rate);  // 1 kHz, first order: the DAROZ-AD shelf's
// The corner of the gradient low-pass at a stage rate, in Hz.
double gradientCornerHz(dsp::StageRate rate);
// The quality factor the chain's Butterworth sections are designed with.
inline constexpr double kButterworthQ = 0.707;
}  // namespace chain

}  // namespace quiramo
