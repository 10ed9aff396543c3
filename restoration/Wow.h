#pragma once
// Wow correction: removes from a stereo needle-drop the once-per-revolution pitch wobble that
// tonearm sway puts on a record.
//
// The sway that moves the pitch also swings the balance between the channels, once per
// revolution. Detection turns the difference of the two channels' high-frequency envelopes
// into a slow control track; locking finds its zero crossings, drops implausible ones and
// fits them to the spacing the turntable speed dictates, then writes a clean control of
// half-sine arcs between the fitted crossings; correction cuts the track into 10 ms chunks
// and adds or drops whole frames in each, in proportion to the control, the sway and the
// groove diameter at that point of the side. Nothing is interpolated: a chunk grows by
// repeating single frames spread evenly over it and shrinks by leaving them out.
//
// The track keeps its frame count: when the chunks gained S frames in all, the last S
// corrected frames fall off the end; when they lost |S|, the track ends in |S| frames of
// silence.
//
// Buffers are interleaved stereo of job.dstFrames frames (channel c of frame n at
// 2n + c) on the integer scale of the destination word length.

#include <cstdint>

#include "core/Buffer.h"

namespace quiramo {

class AudioFile;

// The whole stage, in place on the chain's stereo source buffer (at least dstFrames frames;
// only the first dstFrames are read and written). Reads dstFrames, dstFrameRate,
// rotationalSpeedWow (1: 33⅓, 2: 45, 3: 78 rpm), tonearmSwayWow, startDiameterWow and
// stopDiameterWow; whether to run at all (useWowCorrection) is the chain's decision.
//
// Returns false when the chain must stop: the job was cancelled ("Cancelled. ") or a working
// buffer could not be had ("<ERROR> Memory allocation", error 2). A recording in which no
// wow can be locked to is not a failure: the warning "Failed to detect Wow! " is set, the
// audio is left bit for bit as it was and the result is true.
//
// Memory: two whole-track stereo buffers besides the source; the corrected audio is written
// into the second of them, which then takes the source buffer's place (or is copied into it
// when the source buffer is longer than dstFrames).
bool WowCorrection(AudioFile& job, SampleBuffer& stereo);

// Detection alone (state text "Wow Detection..."): the stereo source is only read; `a` and
// `b` are working buffers of 2 × dstFrames samples each. Afterwards both channels of `a`
// hold the detected control at the full rate. False when the job was cancelled.
bool WowDetection(AudioFile& job, const double* source, double* a, double* b);

// Locking (state text "Wow Detection Locking..."): reads channel 0 of `control` and writes
// the synthetic control of half-sine arcs into every channel of `output` (both `frames`
// frames of `channels` channels). True when it locked; false when it could not (the
// "<WARNING> Cannot detect any Wow! to correct in ..." line and the wow warning bit; output
// unspecified), was cancelled, or ran out of memory (error 2).
bool ControlSinWaveFit(AudioFile& job, const double* control, double* output, uint64_t frames,
                       uint32_t channels);

// Correction alone (state text "Wow Correction..."), in place on `stereo` (at least
// dstFrames frames), from a synthetic control: channel 0 of `control`, an interleaved
// buffer of dstFrames frames of `controlChannels` channels, read at the start of every
// 10 ms chunk. False when cancelled or out of memory.
bool WowCorrectFromControl(AudioFile& job, SampleBuffer& stereo, const double* control,
                           uint32_t controlChannels);

}  // namespace quiramo
