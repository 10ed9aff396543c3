#pragma once
// The audio data pipeline: source bytes to doubles, the stages in their fixed order, and the
// kernels that pack doubles back into output bytes.

#include <cstddef>
#include <cstdint>

namespace quiramo {
class AudioFile;
struct Progress;

// Runs the stages on the decoded source. The converted audio ends in audioBuf_2 (dstFrames
// frames of dstChannels_2 doubles on the scale of the output word length, ready to pack),
// for the writer to pack as it writes (PackOutputFrames); every other buffer is freed, and
// on a failure or a stop that one too.
void ProcessAudioData(AudioFile& job);

// The source measurements alone: the stored samples to doubles, then the source's R128
// loudness (when calculateSrcR128 is set) and level metrics into srcMetrics. Frees every
// buffer it used, srcAudioData included.
void MeasureSourceAudio(AudioFile& job);

// The pipeline's own loops as pure kernels. They run over whole sides of a record, so each
// works in blocks of a hundredth of its items and steps `progress` once per block (give it
// an interval of 1); a false step ends the kernel at once and it returns false.
namespace pipeline {

// Stored integers of 2, 3 or 4 bytes in byte order 1 (big) or 2 (little), sign-extended,
// to unscaled doubles.
bool integersToDoubles(const uint8_t* in, size_t samples, unsigned sampleBytes, int order, double* out,
                       Progress& progress);

// Stored 32-bit IEEE 754 floats (full scale ±1.0) to doubles on the scale of 32-bit
// integers (× 2^31), so that they go on like 32-bit integer samples. Counts the samples
// that are no number at all (NaN, infinities) in nonFinite.
bool floatsToDoubles(const uint8_t* in, size_t samples, int order, double* out, size_t& nonFinite,
                     Progress& progress);

// Packs channels first to first + count - 1 of each of `frames` frames of `channels`
// interleaved doubles into 2, 3 or 4 byte integers: rounded half up, then cut to the low
// bytes (2 and 3 byte samples keep the sign bit only for negative values). No saturation:
// level management has already kept the samples in range.
bool doublesToIntegers(const double* in, size_t frames, unsigned channels, unsigned first, unsigned count,
                       unsigned sampleBytes, int order, uint8_t* out, Progress& progress);

// The source as the reader left it (srcFrames frames of srcChannels samples, in its file's
// sample range or in srcAudioData) to doubles in out, as integersToDoubles or floatsToDoubles
// make them; nonFinite as the latter counts. One progress step per hundredth. False at a
// stop, or with the job failed when the file can no longer be read.
bool decodeSourceSamples(AudioFile& job, double* out, size_t& nonFinite, Progress& progress);

// Multiplies every sample by factor.
bool scaleSamples(double* samples, size_t n, double factor, Progress& progress);

// Whether the job's output gets dither: ditherType 1, an Enhancement 1 other than None, and
// Groove in neither stage unless its surface noise is off (-70 dB).
bool ditherApplies(const AudioFile& job);

// Adds u(n) - u(n-1), u uniform in [-0.5, 0.5) from platform::random32() and u(-1) = 0:
// triangular dither of one step, rising with frequency.
bool addDither(double* samples, size_t n, Progress& progress);

}  // namespace pipeline
}  // namespace quiramo
