#include "engine/Pipeline.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "dsp/RateConversion.h"
#include "dsp/SpeedChange.h"
#include "engine/ClippingManagement.h"
#include "record/AudioFile.h"
#include "record/Catalogue.h"
#include "core/Parallel.h"
#include "core/Progress.h"
#include "formats/Bytes.h"
#include "formats/ReadOnlyFile.h"
#include "formats/ReaderSupport.h"
#include "measurement/LevelMetrics.h"
#include "measurement/Loudness.h"
#include "platform/Assert.h"
#include "platform/Log.h"
#include "platform/Random.h"
#include "spatial/Dispatcher.h"

namespace quiramo {
namespace pipeline {
namespace {

// Runs body(begin, end) over [0, n) a hundredth at a time with one progress step per block,
// so the inner loops stay free of bookkeeping.
template <typename Body>
bool inBlocks(size_t n, Progress& progress, Body&& body) {
    const size_t block = progressInterval(n);
    for (size_t begin = 0; begin < n; begin += block) {
        body(begin, std::min(n, begin + block));
        if (!progress.step()) return false;
    }
    return true;
}

// The conversions to signed types are modular, so the top stored bit becomes the sign.
template <unsigned Bytes, int Order>
inline int32_t loadSample(const uint8_t* p) {
    if constexpr (Bytes == 2) {
        return static_cast<int16_t>(Order == kBigEndian ? bytes::readU16BE(p) : bytes::readU16LE(p));
    } else if constexpr (Bytes == 4) {
        return static_cast<int32_t>(Order == kBigEndian ? bytes::readU32BE(p) : bytes::readU32LE(p));
    } else {
        const uint32_t u = Order == kBigEndian ? bytes::readU24BE(p) : bytes::readU24LE(p);
        return static_cast<int32_t>(u << 8) >> 8;
    }
}

template <unsigned Bytes, int Order>
bool decode(const uint8_t* in, size_t samples, double* out, Progress& progress) {
    return inBlocks(samples, progress, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) out[i] = loadSample<Bytes, Order>(in + i * Bytes);
    });
}

template <int Order>
bool decodeFloats(const uint8_t* in, size_t samples, double* out, size_t& nonFinite, Progress& progress) {
    constexpr double kScale = 2147483648.0;  // 2^31: full scale of a 32-bit integer
    size_t bad = 0;
    const bool done = inBlocks(samples, progress, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            const uint32_t bits =
                Order == kBigEndian ? bytes::readU32BE(in + i * 4) : bytes::readU32LE(in + i * 4);
            float f;
            static_assert(sizeof f == sizeof bits);
            std::memcpy(&f, &bits, sizeof f);
            const double x = static_cast<double>(f) * kScale;
            bad += std::isfinite(x) ? 0 : 1;
            out[i] = x;
        }
    });
    nonFinite = bad;
    return done;
}

// floor(x + 0.5): halves go up, whole values stay whole whatever their sign. Values beyond
// the 32-bit range (and NaN) are pinned to it first, because converting them is undefined.
inline int32_t roundHalfUp(double x) {
    double y = x + 0.5;
    y = y >= -2147483648.0 ? y : -2147483648.0;
    y = y <= 2147483647.0 ? y : 2147483647.0;
    const auto t = static_cast<int32_t>(y);  // toward zero
    return t - static_cast<int32_t>(static_cast<double>(t) > y);
}

// Negative values keep their sign bit, others lose it: 32768 becomes 0 in 16 bits. The mask
// is built from the sign without a branch, because audio changes sign at random.
template <unsigned Bytes, int Order>
inline void storeSample(uint8_t* p, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    const auto negative = static_cast<uint32_t>(v >> 31);  // all ones or zero
    if constexpr (Bytes == 2) {
        const auto w = static_cast<uint16_t>(u & (0x7FFFu | (negative & 0x8000u)));
        Order == kBigEndian ? bytes::writeU16BE(p, w) : bytes::writeU16LE(p, w);
    } else if constexpr (Bytes == 3) {
        const uint32_t w = u & (0x7FFFFFu | (negative & 0x800000u));
        Order == kBigEndian ? bytes::writeU24BE(p, w) : bytes::writeU24LE(p, w);
    } else {
        Order == kBigEndian ? bytes::writeU32BE(p, u) : bytes::writeU32LE(p, u);
    }
}

template <unsigned Bytes, int Order>
bool encode(const double* in, size_t frames, unsigned channels, unsigned first, unsigned count, uint8_t* out,
            Progress& progress) {
    // The byte stores may alias anything reached through a reference, so the loops work on
    // local copies of the pointers and counts, which they cannot.
    if (count == channels) {  // every channel: one contiguous run
        return inBlocks(frames, progress, [in, out, channels](size_t begin, size_t end) {
            const double* src = in;
            uint8_t* dst = out;
            const size_t stop = end * channels;
            size_t i = begin * channels;
            if constexpr (Bytes == 3 && Order == kLittleEndian) {
                // Four samples at a time as one 8-byte and one 4-byte store, the same bytes
                // as four 3-byte stores.
                for (; i + 4 <= stop; i += 4) {
                    uint64_t w[4];
                    for (size_t j = 0; j < 4; ++j) {
                        const int32_t v = roundHalfUp(src[i + j]);
                        w[j] = static_cast<uint32_t>(v) & (0x7FFFFFu | (static_cast<uint32_t>(v >> 31) & 0x800000u));
                    }
                    bytes::writeU64LE(dst + i * 3, w[0] | w[1] << 24 | w[2] << 48);
                    bytes::writeU32LE(dst + i * 3 + 8, static_cast<uint32_t>(w[2] >> 16 | w[3] << 8));
                }
            }
            for (; i < stop; ++i) storeSample<Bytes, Order>(dst + i * Bytes, roundHalfUp(src[i]));
        });
    }
    return inBlocks(frames, progress, [in, out, channels, first, count](size_t begin, size_t end) {
        const double* src = in + first;
        uint8_t* dst = out;
        const size_t stride = channels, width = count;
        for (size_t i = begin; i < end; ++i) {
            for (size_t c = 0; c < width; ++c)
                storeSample<Bytes, Order>(dst + (i * width + c) * Bytes, roundHalfUp(src[i * stride + c]));
        }
    });
}

}  // namespace

bool integersToDoubles(const uint8_t* in, size_t samples, unsigned sampleBytes, int order, double* out,
                       Progress& progress) {
    QRM_ASSERT(order == kBigEndian || order == kLittleEndian, "Unknown endianess value %u in %s",
               static_cast<unsigned>(order), __func__);
    QRM_ASSERT(sampleBytes >= 2 && sampleBytes <= 4, "Unexpected sample size %u in %s", sampleBytes,
               __func__);
    const bool big = order == kBigEndian;
    switch (sampleBytes) {
        case 2:
            return big ? decode<2, kBigEndian>(in, samples, out, progress)
                       : decode<2, kLittleEndian>(in, samples, out, progress);
        case 3:
            return big ? decode<3, kBigEndian>(in, samples, out, progress)
                       : decode<3, kLittleEndian>(in, samples, out, progress);
        default:
            return big ? decode<4, kBigEndian>(in, samples, out, progress)
                       : decode<4, kLittleEndian>(in, samples, out, progress);
    }
}

bool floatsToDoubles(const uint8_t* in, size_t samples, int order, double* out, size_t& nonFinite,
                     Progress& progress) {
    QRM_ASSERT(order == kBigEndian || order == kLittleEndian, "Unknown endianess value %u in %s",
               static_cast<unsigned>(order), __func__);
    return order == kBigEndian ? decodeFloats<kBigEndian>(in, samples, out, nonFinite, progress)
                               : decodeFloats<kLittleEndian>(in, samples, out, nonFinite, progress);
}

bool doublesToIntegers(const double* in, size_t frames, unsigned channels, unsigned first, unsigned count,
                       unsigned sampleBytes, int order, uint8_t* out, Progress& progress) {
    QRM_ASSERT(order == kBigEndian || order == kLittleEndian, "Unknown endianess value %u in %s",
               static_cast<unsigned>(order), __func__);
    QRM_ASSERT(sampleBytes >= 2 && sampleBytes <= 4, "Unexpected sample size %u in %s", sampleBytes,
               __func__);
    QRM_ASSERT(count > 0 && first + count <= channels, "Unexpected channel range %u+%u of %u in %s", first,
               count, channels, __func__);
    const bool big = order == kBigEndian;
    switch (sampleBytes) {
        case 2:
            return big ? encode<2, kBigEndian>(in, frames, channels, first, count, out, progress)
                       : encode<2, kLittleEndian>(in, frames, channels, first, count, out, progress);
        case 3:
            return big ? encode<3, kBigEndian>(in, frames, channels, first, count, out, progress)
                       : encode<3, kLittleEndian>(in, frames, channels, first, count, out, progress);
        default:
            return big ? encode<4, kBigEndian>(in, frames, channels, first, count, out, progress)
                       : encode<4, kLittleEndian>(in, frames, channels, first, count, out, progress);
    }
}

bool scaleSamples(double* samples, size_t n, double factor, Progress& progress) {
    return inBlocks(n, progress, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) samples[i] *= factor;
    });
}

bool ditherApplies(const AudioFile& job) {
    using namespace catalogue;
    if (job.ditherType != 1 || job.filterType_1 == kTypeNO) return false;
    const bool groove = job.filterType_1 == kTypeGR || job.filterType_2 == kTypeGR;
    // Groove brings its own surface noise; it only stands in for dither when switched off.
    return !groove || job.grooveNoise == -70.0;
}

bool addDither(double* samples, size_t n, Progress& progress) {
    constexpr double kScale = 1.0 / 4294967296.0;  // 2^-32
    constexpr size_t kBatch = 512;
    uint32_t r[kBatch];
    double previous = 0.0;
    return inBlocks(n, progress, [&](size_t begin, size_t end) {
        for (size_t batch = begin; batch < end; batch += kBatch) {
            const size_t count = std::min(kBatch, end - batch);
            platform::random32(r, count);
            double* x = samples + batch;
            for (size_t i = 0; i < count; ++i) {
                const double u = r[i] * kScale - 0.5;
                x[i] += u - previous;
                previous = u;
            }
        }
    });
}

}  // namespace pipeline

namespace {

using namespace catalogue;

void setStage(AudioFile& job, const char* stateText) {
    job.setText(Column::state, stateText);
    job.postRefresh();
}

// A consistency check that failed under a handler that returns: the job must still fail.
bool failed(AudioFile& job, bool ok) {
    if (!ok && job.error == 0) job.error |= kErrorUnknown;
    return !ok;
}

const char* decodingLine(const AudioFile& job) {
    if (job.srcSampleFloat) return "<Info>  Convert audio from 32-bit floating point into double precision";
    switch (job.srcSampleBytes) {
        case 2:
            return "<Info>  Convert audio from 16-bit integer into double precision";
        case 3:
            return "<Info>  Convert audio from 24-bit integer into double precision";
        default:
            return "<Info>  Convert audio from 32-bit integer into double precision";
    }
}

// The stored bytes of a source read from its file per block: small enough to stay in the
// cache between reading and decoding, large enough that the system calls do not count.
constexpr size_t kReadBlockBytes = size_t{1} << 20;

bool decodeStored(const AudioFile& job, const uint8_t* in, size_t samples, double* out, size_t& nonFinite,
                  Progress& progress) {
    if (job.srcSampleFloat)
        return pipeline::floatsToDoubles(in, samples, job.srcEndianessData, out, nonFinite, progress);
    return pipeline::integersToDoubles(in, samples, job.srcSampleBytes, job.srcEndianessData, out, progress);
}

// Parts a long source is read and decoded in: enough for the cores to share them out evenly.
constexpr size_t kDecodeParts = 16;

// The samples of the source file's sample range, read a block at a time and decoded as they
// come, with a step of progress per hundredth. A long source is read in parts on every core,
// each from its own position in the file: the decoding and the first touch of the decoded
// track's fresh memory, which costs as much as the decoding, are shared out.
bool decodeFromFile(AudioFile& job, size_t samples, double* out, size_t& nonFinite, Progress& progress) {
    const size_t sampleBytes = job.srcSampleBytes;
    const size_t blockSamples = std::max<size_t>(1, kReadBlockBytes / sampleBytes);
    const bool threaded = worthThreads(job.srcFrames);
    const size_t parts = threaded ? kDecodeParts : 1;
    const size_t partSamples = (samples + parts - 1) / parts;
    SharedProgress shared(progress, progressInterval(samples));
    std::atomic<size_t> bad{0};
    std::atomic<bool> readFailed{false};
    const auto fail = [&] {
        if (!readFailed.exchange(true)) readers::failRead(job);
        shared.stop();
    };
    parallelFor(parts, threaded, shared, [&](size_t k) {
        const size_t first = std::min(samples, k * partSamples);
        const size_t last = std::min(samples, first + partSamples);
        if (first == last) return;
        ReadOnlyFile file;
        if (!file.open(job.inputFile) || !file.seek(job.srcAudioOffset + uint64_t{first} * sampleBytes)) {
            fail();
            return;
        }
        std::vector<uint8_t> block(std::min(blockSamples, last - first) * sampleBytes);
        for (size_t at = first; at < last; at += blockSamples) {
            const size_t n = std::min(blockSamples, last - at);
            if (file.read(block.data(), n * sampleBytes) != n * sampleBytes) {
                fail();
                return;
            }
            size_t partBad = 0;
            Progress inner = noProgress();
            decodeStored(job, block.data(), n, out + at, partBad, inner);
            if (partBad != 0) bad.fetch_add(partBad, std::memory_order_relaxed);
            if (!shared.add(n)) return;
        }
    });
    nonFinite = bad.load();
    return !shared.stopped();
}

// Whether the reader has decoded the source into audioIn itself (FLAC).
bool decodedByReader(const AudioFile& job) {
    return !job.srcAudioInFile && job.srcAudioData.empty() && !job.audioIn.empty();
}

}  // namespace

bool pipeline::decodeSourceSamples(AudioFile& job, double* out, size_t& nonFinite, Progress& progress) {
    const size_t samples = size_t{job.srcFrames} * job.srcChannels;
    nonFinite = 0;
    if (job.srcAudioInFile) return decodeFromFile(job, samples, out, nonFinite, progress);
    if (decodedByReader(job)) {
        if (out != job.audioIn.data())
            std::copy_n(job.audioIn.data(), std::min(samples, job.audioIn.size()), out);
        return true;
    }
    return decodeStored(job, job.srcAudioData.data(), samples, out, nonFinite, progress);
}

namespace {

// The stored source samples to doubles in audioIn; srcAudioData is freed. False at a stop.
bool decodeSource(AudioFile& job) {
    const size_t srcSamples = size_t{job.srcFrames} * job.srcChannels;

    const bool sizeOk =
        job.srcSampleFloat ? job.srcSampleBytes == 4 : job.srcSampleBytes >= 2 && job.srcSampleBytes <= 4;
    if (failed(job, sizeOk)) {
        QRM_FAIL("Unexpected sample size %u in %s", job.srcSampleBytes, __func__);
        return false;
    }
    if (failed(job, job.srcEndianessData == kBigEndian || job.srcEndianessData == kLittleEndian)) {
        QRM_FAIL("Unknown endianess value %u in %s", static_cast<unsigned>(job.srcEndianessData), __func__);
        return false;
    }
    const bool decoded = decodedByReader(job);
    const uint64_t storedBytes = job.srcAudioInFile ? job.srcAudioBytes
                                 : decoded          ? job.audioIn.size() * uint64_t{job.srcSampleBytes}
                                                    : job.srcAudioData.size();
    if (failed(job, storedBytes >= uint64_t{srcSamples} * job.srcSampleBytes)) {
        QRM_FAIL("Unexpected dataSize in %s", __func__);
        return false;
    }
    if (!decoded && !allocateBuffer(job, job.audioIn, srcSamples)) return false;
    platform::log("<Info> -------------------------------------------");
    platform::log("<Info> Processing stereo");
    platform::logText(decodingLine(job));
    setStage(job, "Converting to double precision...");
    {
        Progress progress = jobProgress(job, 1, 0);
        if (!progress.set(0)) return false;
        size_t nonFinite = 0;
        if (!decoded && !pipeline::decodeSourceSamples(job, job.audioIn.data(), nonFinite, progress))
            return false;
        // A NaN or an infinity has no level to scale or clamp: it would silence the whole
        // file through the clipping management, or be written as noise.
        if (nonFinite > 0) {
            platform::log("<ERROR> The source holds %zu samples that are not finite numbers", nonFinite);
            job.error |= kErrorAudioData;
            return false;
        }
    }
    job.srcAudioData.release();
    return true;
}

// An excerpt's margins went through every stage so that the filters settle as in the whole
// track; here they go. The output may run at another rate (hi-res doubling, speed change),
// so the cut is scaled from source to output frames. The buffer keeps its size; only
// dstFrames frames of it are read from here on.
void cutExcerptMargins(AudioFile& job) {
    if (job.excerptFrames == 0 || job.srcFrames == 0) return;
    const double ratio = static_cast<double>(job.dstFrames) / static_cast<double>(job.srcFrames);
    const auto lead = static_cast<uint64_t>(std::llround(static_cast<double>(job.excerptLead) * ratio));
    const uint64_t keep = std::min<uint64_t>(
        static_cast<uint64_t>(std::llround(static_cast<double>(job.excerptFrames) * ratio)),
        job.dstFrames > lead ? job.dstFrames - lead : 0);
    const size_t channels = job.dstChannels_2;
    if (lead > 0) {
        std::memmove(job.audioBuf_2.data(), job.audioBuf_2.data() + lead * channels,
                     keep * channels * sizeof(double));
    }
    job.dstFrames = static_cast<uint32_t>(keep);
}

// The stages up to the packed output. Returns at the first stop; the caller cleans up.
void runStages(AudioFile& job) {
    if (!decodeSource(job)) return;

    AnalyseAudioMetricsR128(job, 1);
    if (job.error) return;
    AnalyseAudioMetricsVeltrane(job, 1);
    if (job.error) return;

    // Rate conversion into the range of the stages.
    QuadDownSample(job);
    if (job.error) return;
    // The decoded audio is handed on rather than copied, and the hi-res doubling grows it in
    // place.
    DualUpSample(job);
    job.audioIn.release();
    if (job.error) return;

    // Word length: from here on the scale is that of the output word length.
    if (job.dstSampleBits != job.srcSampleBits) {
        platform::log("<Info>  Convert audio to 24-bit precision");
        job.setText(Column::state, "Converting to 24-bit precision...");
        job.setText(Column::sampleSizeBits,
                    platform::format("%u > %u", job.srcSampleBits, job.dstSampleBits));
        job.postRefresh();
        Progress progress = jobProgress(job, 1, 0);
        if (!progress.set(0)) return;
        const double factor =
            std::ldexp(1.0, static_cast<int>(job.dstSampleBits) - static_cast<int>(job.srcSampleBits));
        if (!pipeline::scaleSamples(job.audioBuf_0.data(), job.audioBuf_0.size(), factor, progress)) return;
    }

    WindUpSpeedChange(job);
    if (job.error) return;

    // Enhancement 1.
    if ((job.filterType_1 & kCd4Types) &&
        !allocateBuffer(job, job.audioBuf_0_sub, size_t{job.dstFrames} * job.srcChannels))
        return;
    if (!stageHandsInputOn(job.filterType_1) &&
        !allocateBuffer(job, job.audioBuf_1, size_t{job.dstFrames} * job.dstChannels_1))
        return;
    StereoEnhancement(job, 1);
    if (job.error) return;
    job.audioBuf_0.release();
    job.audioBuf_0_sub.release();

    if (job.filterType_2 != kTypeNO) {
        AnalyseAudioMetricsBasic(job, 2);
        if (job.error) return;
        AnalyseAudioMetricsVeltrane(job, 2);
        if (job.error) return;
    }

    // Enhancement 2. The final up-sampling doubles the audio in place.
    const size_t stageSamples = size_t{job.dstFrames} * job.dstChannels_2;
    // A pass-through stage hands its input on, unless the final up-sampling needs room to
    // double into.
    const bool handOn = stageHandsInputOn(job.filterType_2) && job.upsampleType != 4;
    if (!handOn &&
        !allocateBuffer(job, job.audioBuf_2, job.upsampleType == 4 ? 2 * stageSamples : stageSamples))
        return;
    StereoEnhancement(job, 2);
    if (job.error) return;
    job.audioBuf_1.release();

    if (pipeline::ditherApplies(job)) {
        platform::log("<Info> Adding dither noise");
        setStage(job, "Adding dither noise...");
        Progress progress = jobProgress(job, 1, 0);
        if (!progress.set(0)) return;
        if (!pipeline::addDither(job.audioBuf_2.data(), size_t{job.dstFrames} * job.dstChannels_2, progress))
            return;
    }

    QuadUpSample(job);
    if (job.error) return;
    cutExcerptMargins(job);

    // Measurement and level management of the converted audio. Their problems do not fail
    // the conversion (the error is cleared once the output is packed); a stop does.
    AnalyseAudioMetricsBasic(job, 4);
    if (job.adjustDstR128 && job.calculateDstR128) {
        AnalyseAudioMetricsR128(job, 4);
        const bool attenuatedBefore = job.warning & kWarningAttenuated;
        ClippingManagement(job, 4);
        // The figures were measured before the attenuation; they must describe the file.
        if (!attenuatedBefore && (job.warning & kWarningAttenuated))
            LowerConvertedR128Figures(job, job.clipdB);
    } else {
        ClippingManagement(job, 4);
        AnalyseAudioMetricsR128(job, 4);
    }
    AnalyseAudioMetricsVeltrane(job, 4);
    if (job.checkCancelled() || (job.error & kErrorCancelled)) return;

    // What the writer packs the output with.
    const bool channelsOk = job.dstChannelsData > 0 &&
                            job.dstChannelsStart + job.dstChannelsData <= job.dstChannels_2 &&
                            job.audioBuf_2.size() >= size_t{job.dstFrames} * job.dstChannels_2;
    if (failed(job, channelsOk)) {
        QRM_FAIL("Unexpected output channels %u+%u of %u in %s", job.dstChannelsStart, job.dstChannelsData,
                 job.dstChannels_2, __func__);
        return;
    }
    if (failed(job, job.dstEndianessData == kBigEndian || job.dstEndianessData == kLittleEndian)) {
        QRM_FAIL("Unknown endianess value %u in %s", static_cast<unsigned>(job.dstEndianessData), __func__);
        return;
    }
    if (failed(job, job.dstSampleBytes >= 2 && job.dstSampleBytes <= 4)) {
        QRM_FAIL("Unexpected sample size %u in %s", job.dstSampleBytes, __func__);
        return;
    }
    if (job.dstSampleBits == 16) {
        platform::log("<Info>  Convert audio from double precision to 16-bit integer");
        setStage(job, "Converting to 16-bit...");
    } else {
        platform::log("<Info>  Convert audio from double precision to 24-bit integer");
        setStage(job, "Converting to 24-bit...");
    }
    // The samples are packed by the writer a block at a time as it writes them, so that
    // they are touched once and no packed copy of the side is ever held.
    Progress progress = jobProgress(job, 1, 0);
    if (!progress.set(0)) return;
    job.error = 0;
}

}  // namespace

void MeasureSourceAudio(AudioFile& job) {
    if (decodeSource(job)) {
        AnalyseAudioMetricsR128(job, 1);
        if (job.error == 0) AnalyseAudioMetricsVeltrane(job, 1);
    }
    job.audioIn.release();
    job.srcAudioData.release();
}

void ProcessAudioData(AudioFile& job) {
    runStages(job);
    // The converted audio stays for the writer, which packs it as it writes.
    if (job.error != 0) job.audioBuf_2.release();
    job.srcAudioData.release();
    job.audioIn.release();
    job.audioBuf_0.release();
    job.audioBuf_0_sub.release();
    job.audioBuf_1.release();
}

}  // namespace quiramo
