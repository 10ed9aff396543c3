/*
 * Brings the converted audio in audioBuf_2 within the integer range of the destination bit depth.
 * A survey over parallel chunks counts the out-of-range samples and finds the peak magnitude,
 * reporting progress from 0 towards 50. If any sample is out of range, the whole track is divided
 * by peak over the high limit, or only the offending samples are clamped. The choice comes from
 * the stored ClipManagement preference; under the default one it comes from the clipping threshold
 * and, when that is exceeded, from a dialog whose answer can be stored as the new preference.
 */
#include "engine/ClippingManagement.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "record/AudioFile.h"
#include "core/Parallel.h"
#include "core/Progress.h"
#include "platform/Assert.h"
#include "platform/Host.h"
#include "platform/Log.h"

namespace quiramo {
namespace {

// The "ClipManagement" preference.
enum ClipPreference : long { kClipWarn = 1, kClipClamp = 2, kClipAttenuate = 4 };

// Read at the moment it is needed: a "from now on" answer given for another job counts.
// A stored text that names no behaviour falls back to the default, asking.
long clipPreference() {
    const std::string text = platform::host().readStoredSetting("ClipManagement");
    const long value = std::strtol(text.c_str(), nullptr, 10);
    // Text strtol cannot parse yields 0, so it also falls back to asking, as does any number other
    // than 2 or 4.
    return value == kClipClamp || value == kClipAttenuate ? value : kClipWarn;
}

// The passes work through the samples in chunks, on every core for a long track; each
// chunk's result is the same whichever thread takes it.
constexpr size_t kChunkSamples = size_t{1} << 18;

// Runs work(first, count) over [0, n) in chunks, with one step of `progress` per sample.
// False when the work was stopped.
template <class Work>
bool inChunks(size_t n, size_t frames, Progress& progress, const Work& work) {
    SharedProgress shared(progress);
    // The chunk count is a ceiling division: 600000 samples make 3 chunks of 262144, 262144 and
    // 75712. Progress is added only after a chunk's work is done.
    return parallelFor((n + kChunkSamples - 1) / kChunkSamples, worthThreads(frames), shared, [&](size_t k) {
        const size_t first = k * kChunkSamples, count = std::min(kChunkSamples, n - first);
        work(first, count);
        shared.add(count);
    });
}

// The correcting pass: one step per fiftieth of the samples, from 51 towards 100.
Progress correctionProgress(AudioFile& job, size_t samples) {
    return jobProgress(job, progressInterval(samples, 2), 50);
}

void attenuate(AudioFile& job, double* samples, size_t n) {
    // The warning is set before the pass, so it stays even if the pass is stopped.
    job.warning |= kWarningAttenuated;
    const double factor = job.clipFactor;
    Progress progress = correctionProgress(job, n);
    inChunks(n, job.dstFrames, progress, [&](size_t first, size_t count) {
        // Dividing by peak / highClamp brings the peak magnitude to highClamp: at 16 bits a peak
        // of 40000 gives a factor of about 1.2207. A negative peak ends at −32767, inside the
        // −32768 limit.
        for (size_t i = first; i < first + count; ++i) samples[i] /= factor;
    });
}

void clamp(AudioFile& job, double* samples, size_t n, double lowClamp, double highClamp, bool warn) {
    if (warn) job.warning |= kWarningExcessiveClipping;
    Progress progress = correctionProgress(job, n);
    inChunks(n, job.dstFrames, progress, [&](size_t first, size_t count) {
        for (size_t i = first; i < first + count; ++i) {
            // Only samples beyond a limit change; in-range samples keep their exact values.
            if (samples[i] > highClamp) samples[i] = highClamp;
            if (samples[i] < lowClamp) samples[i] = lowClamp;
        }
    });
}

}  // namespace

void ClippingManagement(AudioFile& job, unsigned point) {
    // Only point 4 is handled; any other point fails and changes nothing.
    if (point != 4) {
        QRM_FAIL("Unexpected type %u in %s", point, __func__);
        return;
    }
    const unsigned bits = job.dstSampleBits;
    // The range is two's-complement: 24 bits give fullScale 8388608, highClamp 8388607 and
    // lowClamp −8388608.
    const double fullScale = std::ldexp(1.0, static_cast<int>(bits) - 1);
    const double highClamp = fullScale - 1.0;
    const double lowClamp = -fullScale;
    platform::log("<Info> Perform clip management");
    platform::log("<Info>  highClamp = %.1f, lowClamp = %.1f", highClamp, lowClamp);
    job.setText(Column::state, "Clipping management...");
    job.postRefresh();
    // A false answer ends the pass with the samples untouched.
    if (!job.updateProgressTableText(0)) return;

    const size_t frames = job.dstFrames;
    const size_t n = frames * job.dstChannels_2;
    QRM_ASSERT(job.audioBuf_2.size() >= n, "Unexpected buffer size in %s", __func__);
    double* samples = job.audioBuf_2.data();

    // Survey: how many samples are out of range, and the worst of them.
    size_t count = 0;
    double peak = 0.0;
    {
        // Each chunk writes only its own slot, and the slots are combined in index order
        // afterwards, so the totals do not depend on which thread ran which chunk.
        const size_t chunks = (n + kChunkSamples - 1) / kChunkSamples;
        std::vector<size_t> counts(chunks, 0);
        std::vector<double> peaks(chunks, 0.0);
        Progress progress = jobProgress(job, progressInterval(n, 2), 0);
        const bool done = inChunks(n, frames, progress, [&](size_t first, size_t length) {
            size_t over = 0;
            double worst = 0.0;
            for (size_t i = first; i < first + length; ++i) {
                const double x = samples[i];
                over += (x > highClamp || x < lowClamp) ? 1 : 0;
                worst = std::max(worst, std::fabs(x));
            }
            // first is k · kChunkSamples, so this division recovers the chunk index k.
            counts[first / kChunkSamples] = over;
            peaks[first / kChunkSamples] = worst;
        });
        if (!done) return;
        for (size_t k = 0; k < chunks; ++k) {
            count += counts[k];
            peak = std::max(peak, peaks[k]);
        }
    }
    // The n == 0 guard keeps an empty buffer from computing 0 / 0.
    job.clipPercent = n == 0 ? 0.0 : 100.0 * static_cast<double>(count) / static_cast<double>(n);
    job.clipFactor = peak / highClamp;
    // With a 16-bit peak of 40000 this is 20 · log10(1.2207), about 1.73 dB. An all-zero buffer
    // gives log10(0) here, but it has no out-of-range samples, so the value is only logged.
    job.clipdB = 20.0 * std::log10(job.clipFactor);
    platform::log("<Info>  Maximum absolute value = %.1f (%f dB)", peak, job.clipdB);
    if (!job.updateProgressTableText(50)) return;

    // With nothing out of range the samples are left as they are and progress jumps to 100.
    if (count == 0) {
        job.updateProgressTableText(100);
        return;
    }

    platform::log("<Info>  Clipping threshold is %.3f dB", job.clipThreshold);
    platform::log("<WARNING> %.2f%% of audio samples are out of range. Worst case clipping is %.3f dBFS.",
                  job.clipPercent, job.clipdB);
    // This decides whether clamping sets the excessive-clipping warning, and whether the default
    // preference asks the user.
    const bool overThreshold = job.clipdB > job.clipThreshold;
    switch (clipPreference()) {
        case kClipAttenuate:
            platform::log("<WARNING>  Attenuating entire audio file to prevent any clipping");
            attenuate(job, samples, n);
            return;
        case kClipClamp:
            platform::log("<WARNING>  Automatically clamping processed samples which clip");
            clamp(job, samples, n, lowClamp, highClamp, overThreshold);
            return;
        default:
            break;
    }
    // Under the default preference, clipping within the threshold is clamped without a warning or
    // a dialog.
    if (!overThreshold) {
        platform::log("<WARNING>  Automatically clamping processed samples which clip");
        clamp(job, samples, n, lowClamp, highClamp, false);
        return;
    }
    platform::log("<WARNING>  Showing clip warning dialog");
    ShowClippingGainWarning(job);
    if (job.clipOption == platform::kClipOptionAttenuate) {
        platform::log("<WARNING>  <Attenuate> Attenuating entire audio file to prevent any clipping");
        attenuate(job, samples, n);
    } else {
        // Any answer other than attenuate must be clamp.
        QRM_ASSERT(job.clipOption == platform::kClipOptionClamp, "Unexpected clip option %ld in %s",
                   static_cast<long>(job.clipOption), __func__);
        platform::log("<WARNING>  <Clamp> Clamping processed samples which clip");
        clamp(job, samples, n, lowClamp, highClamp, true);
    }
}

void ShowClippingGainWarning(AudioFile& job) {
    auto& host = platform::host();
    const platform::ClipAlertAnswer answer = host.showClippingAlert(platform::format(
        "Note that %.2f%% of audio samples need to be clamped. The worst case clipping gain is %.2fdB, which "
        "exceeds "
        "your %.2fdB threshold. You should probably choose to attenuate the entire track. However, if you "
        "wish to "
        "retain the power of the audio track, you may choose only to clamp any out-of-range samples.",
        job.clipPercent, job.clipdB, job.clipThreshold));
    job.clipOption = answer.option;
    // "2" and "4" are kClipClamp and kClipAttenuate, which clipPreference reads on later jobs, so
    // those jobs skip the dialog.
    if (answer.always)
        host.storeChoice("ClipManagement", answer.option == platform::kClipOptionClamp ? "2" : "4");
}

}  // namespace quiramo
