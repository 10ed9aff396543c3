/*
 * Loads whole audio files into memory as doubles and measures their long-term spectra for the
 * spectrum picture. loadAudioTrack runs a file through AudioFile and ReadSourceFile, then decodes
 * every sample with the conversion pipeline's decoder. compareSpectra loads and measures the
 * source, then the converted file if one is given. Last, it derives the enhancements' response
 * from the job, at the rate of the last file measured.
 */
#include "engine/SpectrumCompare.h"

#include <cmath>
#include <new>

#include "engine/FileTypes.h"
#include "engine/Pipeline.h"
#include "record/AudioFile.h"
#include "record/Catalogue.h"

namespace quiramo {
namespace {

bool measureTrack(const AudioTrack& t, const measurement::SpectrumOptions& options,
                  measurement::Spectrum& s) {
    // No progress is reported for these measurements.
    Progress progress = noProgress();
    return measurement::longTermSpectrum(t.samples.data(), t.frames, t.channels, t.rateHz, t.fullScale,
                                         options, s, progress);
}

}  // namespace

bool loadAudioTrack(const std::string& path, AudioTrack& out, std::string& errorText) {
    out = AudioTrack();
    AudioFile job(path, true, true);
    if (job.srcFileType == 0) {
        errorText = "Cannot read \"" + path + "\": not a WAV, AIFF or FLAC file";
        return false;
    }
    ReadSourceFile(job, false);
    // A readable header with zero frames or zero channels is refused too, with its own message
    // when no error bit is set.
    if (job.error != 0 || job.srcFrames == 0 || job.srcChannels == 0) {
        const std::string reason = job.rowTexts().reasonText;
        // The error texts are trimmed of trailing spaces before the reason is appended in
        // parentheses.
        std::string texts = errorTexts(job.error);
        while (!texts.empty() && texts.back() == ' ') texts.pop_back();
        errorText = "Cannot read \"" + path + "\": " +
                    (job.error != 0 ? texts + (reason.empty() ? "" : " (" + reason + ")")
                                    : std::string("it holds no audio frames"));
        return false;
    }
    // The product is formed in size_t, widening srcFrames before the multiply.
    const size_t n = size_t{job.srcFrames} * job.srcChannels;
    try {
        // A file too large to hold in memory is reported as an error text rather than thrown.
        out.samples.resize(n);
    } catch (const std::bad_alloc&) {
        errorText = "Cannot read \"" + path + "\": not enough memory";
        return false;
    }
    Progress progress = noProgress();
    // Float samples must be 4 bytes and integer samples 2 to 4 bytes, so a file with 1-byte
    // samples is refused here.
    const bool sizeOk =
        job.srcSampleFloat ? job.srcSampleBytes == 4 : job.srcSampleBytes >= 2 && job.srcSampleBytes <= 4;
    size_t nonFinite = 0;
    // A single non-finite decoded sample fails the whole load.
    const bool ok = sizeOk && pipeline::decodeSourceSamples(job, out.samples.data(), nonFinite, progress) &&
                    nonFinite == 0;
    // Integer full scale is 2^(bits−1), for example 32768 for 16 bits or 8388608 for 24 bits;
    // float samples use 2^31.
    out.fullScale =
        job.srcSampleFloat ? 2147483648.0 : std::ldexp(1.0, static_cast<int>(job.srcSampleBits) - 1);
    if (!ok) {
        errorText = "Cannot read \"" + path + "\": its samples cannot be decoded";
        // Reset so that a failed load never leaves partial samples behind.
        out = AudioTrack();
        return false;
    }
    out.frames = job.srcFrames;
    out.channels = job.srcChannels;
    out.rateHz = job.srcFrameRate;
    return true;
}

double SpectrumComparison::responseDb(double hz) const {
    // Gives silence for an unknown response, for a frequency that is not positive (NaN included)
    // and for one at or above half the response rate. For example, at 44100 Hz everything from
    // 22050 Hz up is silence.
    if (!response.known || !(hz > 0.0) || hz >= responseRateHz / 2) return measurement::kSilenceDb;
    return dsp::magnitudeDb(dsp::response(response.sections, hz, responseRateHz));
}

bool compareSpectra(const std::string& sourcePath, const std::string& convertedPath, const AudioFile* job,
                    const measurement::SpectrumOptions& options, SpectrumComparison& out,
                    std::string& errorText) {
    out = SpectrumComparison();
    out.sourcePath = sourcePath;
    out.convertedPath = convertedPath;
    double responseRate = 0.0;
    {
        AudioTrack t;
        if (!loadAudioTrack(sourcePath, t, errorText)) return false;
        if (!measureTrack(t, options, out.source)) {
            errorText = "Cannot measure \"" + sourcePath + "\"";
            return false;
        }
        responseRate = t.rateHz;
    }
    if (!convertedPath.empty()) {
        AudioTrack t;
        if (!loadAudioTrack(convertedPath, t, errorText)) return false;
        if (options.view == measurement::SpectrumView::midSide && t.channels < 2) {
            errorText = "Cannot show mid and side of \"" + convertedPath + "\": it has one channel";
            return false;
        }
        if (!measureTrack(t, options, out.converted)) {
            errorText = "Cannot measure \"" + convertedPath + "\"";
            return false;
        }
        // When a converted file is given, its rate replaces the source's, so the response is drawn
        // at the output rate.
        responseRate = t.rateHz;
    }
    if (job && job->filterType_1 != catalogue::kTypeNO) {
        out.enhancements = catalogue::displayName(job->filterType_1);
        if (job->filterType_2 != catalogue::kTypeNO)
            out.enhancements += std::string(" + ") + catalogue::displayName(job->filterType_2);
        out.responseRateHz = responseRate;
        // The rate is rounded to whole hertz for jobResponse, so 44100.4 becomes 44100.
        out.response = restoration::jobResponse(*job, static_cast<uint32_t>(std::lround(responseRate)));
        // A rate change between source and output has a filter of its own near the top of
        // the source's band, which the enhancements' response does not hold.
        if (out.hasConverted() && out.converted.rateHz != out.source.rateHz)
            out.response.notDrawn.emplace_back("rate conversion");
    }
    return true;
}

}  // namespace quiramo
