#pragma once
// Single-ended decoders of tapes made with companding noise reduction. Each splits off one
// or two high-frequency bands, holds every band below a fixed threshold with a fast-attack
// limiter, and subtracts a fixed share of the limited bands from the signal: quiet high
// frequencies (hiss) lose the whole share, loud ones, whose band is held at the threshold,
// much less.

namespace quiramo {
class AudioFile;

// Cassette: one band above 1500 Hz, threshold 20 dB below the peak, half of it subtracted.
// Serves Cassette Noise Reduction on stereo, and the two Cinema Surround types, where it
// decodes only the surround pair (channels 5 and 6) of the finished six-channel output.
void CassetteNoiseReduction(AudioFile& job, unsigned stage);

// Cat 22: a middle band (80 Hz to 3 kHz) and a high band (above 3 kHz), threshold 22 dB
// below the tape's reference tone level (dolbyTone), 0.7 of both subtracted.
void Cat22NoiseReduction(AudioFile& job, unsigned stage);

}  // namespace quiramo
