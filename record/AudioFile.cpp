/*
 * Gives each queued file its record. The constructor fills the row texts from the path and picks
 * the source type from the name extension. The pass then updates those texts under textMutex_
 * while the main thread copies them, and the error and warning bits become user-facing texts
 * through fixed tables whose order is the order of the output. Progress reaches the row through
 * jobProgress, which routes each step to updateProgressTableText, where cancellation is also
 * noticed. The allocation helpers check the reader's byte count against the header before anything
 * is allocated.
 */
#include "record/AudioFile.h"

#include <strings.h>

#include <cstring>

#include "core/Progress.h"
#include "platform/Assert.h"
#include "platform/Host.h"
#include "platform/Log.h"
#include "platform/Paths.h"

namespace quiramo {
namespace {

struct BitText {
    int bit;
    const char* text;
};

// Bits are tested in table order, so the texts come out in this order whatever order the bits were
// set in; bits 2048 and 8192 have no entry and yield no text.
constexpr BitText kErrorTexts[] = {
    {kErrorUnknown, "Unknown error. "},
    {kErrorMemory, "Memory allocation error. "},
    {kErrorCannotOpen, "Cannot open file. "},
    {kErrorCannotSave, "Cannot save file. "},
    {kErrorFileType, "Invalid file type. "},
    {kErrorHeader, "Invalid file header. "},
    {kErrorFrameRate, "Unsupported frame rate. "},
    {kErrorChannels, "Unsupported number of channels. "},
    {kErrorBitDepth, "Unsupported sample bit depth. "},
    {kErrorCompression, "Unsupported compression type. "},
    {kErrorAudioData, "Invalid audio data. "},
    {kErrorCancelled, "Cancelled. "},
    {kErrorHalfSpeedRate, "Invalid frame-rate for half-speed needle drop. "},
};

// Warnings both passes show, in their order of appending.
constexpr BitText kSharedWarningTexts[] = {
    {kWarningTruncated4GB, "Output file truncated to 4GB limit. "},
    {kWarningOddChunk, "Header chunk has odd number of bytes. "},
    {kWarningTooShortForR128, "File is too short for R128 analysis. "},
    {kWarningCdEmphasis, "50/15 \u03bcs emphasis detected. Requires CD de-emphasis equalisation. "},
    {kWarningJ17Emphasis, "CCITT J.17 emphasis detected. Requires Radio de-emphasis equalisation. "},
    {kWarningNoRadar, "No RADAR detected for CD-4 quadraphonic decode. "},
    {kWarningWowNotDetected, "Failed to detect Wow! "},
};

// Indexed by the Column's integer value, so the entries must stay in the enum's order.
constexpr const char* kColumnIds[kColumnCount] = {
    "sourceNameTableText", "fileTypeTableText",    "stateTableText",          "progressTableText",
    "durationTableText",   "frameRateTableText",   "channelsTableText",       "sampleSizeBitsTableText",
    "filterTableText",     "destinationNameTableText",
};

}  // namespace

const char* columnIdentifier(Column column) { return kColumnIds[static_cast<int>(column)]; }

const std::string& RowTexts::get(Column column) const { return const_cast<RowTexts*>(this)->get(column); }

std::string& RowTexts::get(Column column) {
    switch (column) {
        case Column::sourceName: return sourceNameTableText;
        case Column::fileType: return fileTypeTableText;
        case Column::state: return stateTableText;
        case Column::progress: return progressTableText;
        case Column::duration: return durationTableText;
        case Column::frameRate: return frameRateTableText;
        case Column::channels: return channelsTableText;
        case Column::sampleSizeBits: return sampleSizeBitsTableText;
        case Column::filter: return filterTableText;
        // destinationName leaves the switch and falls to the return below.
        case Column::destinationName: break;
    }
    return destinationNameTableText;
}

// For example, errorBits 6 (memory and cannot-open) gives "Memory allocation error. Cannot open
// file. "; 0 gives an empty string.
std::string errorTexts(int errorBits) {
    std::string out;
    for (const auto& e : kErrorTexts) {
        if (errorBits & e.bit) out += e.text;
    }
    return out;
}

std::vector<std::string> errorTextList(int errorBits) {
    std::vector<std::string> out;
    for (const auto& e : kErrorTexts) {
        if (errorBits & e.bit) out.emplace_back(e.text);
    }
    return out;
}

// Only the bits listed in kSharedWarningTexts count, so the processing-only bits 1, 2 and 16 add
// nothing here.
std::string analysisWarningTexts(int warningBits) {
    std::string out;
    for (const auto& w : kSharedWarningTexts) {
        if (warningBits & w.bit) out += w.text;
    }
    return out;
}

std::vector<std::string> analysisWarningTextList(int warningBits) {
    std::vector<std::string> out;
    for (const auto& w : kSharedWarningTexts) {
        if (warningBits & w.bit) out.emplace_back(w.text);
    }
    return out;
}

AudioFile::AudioFile(const std::string& path, bool showExtension, bool showFullPath) {
    // The record stays in the building state while its texts are filled and becomes waiting only
    // on the last line.
    state = kStateBuilding;
    contextAction = 0;
    error = 0;
    warning = 0;
    warning_1 = warning_2 = 0;
    inputFile = path;

    // For "/music/side.wav" with neither option set, the row shows "side"; with showFullPath
    // alone, it shows "/music/side.wav".
    std::string name = showFullPath ? path : platform::lastComponent(path);
    if (!showExtension) name = platform::withoutExtension(name);
    texts_.sourceNameTableText = name;

    // The type follows the path's extension, not the shown name, so hiding the extension does not
    // change it.
    const std::string ext = platform::extensionOf(path);
    auto is = [&ext](const char* e) { return strcasecmp(ext.c_str(), e) == 0; };
    if (is("AIF") || is("AIFF") || is("AIFC")) {
        srcFileType = 8;  // the AIFF reader settles 4 or 8 and sets the type text
    } else if (is("WAV")) {
        srcFileType = 2;
        texts_.fileTypeTableText = "WAV audio";
    } else if (is("FLAC")) {
        srcFileType = 16;
        texts_.fileTypeTableText = "FLAC audio";
    } else {
        srcFileType = 0;
        texts_.fileTypeTableText = "Unsupported";
    }

    texts_.stateTableText = "--";
    texts_.durationTableText = "--";
    texts_.frameRateTableText = "--";
    texts_.channelsTableText = "--";
    texts_.sampleSizeBitsTableText = "--";
    texts_.filterTableText = "--";
    texts_.destinationNameTableText = "--";
    texts_.progressTableText.clear();
    progressTableTextLastUpdate = progressClock();
    state = kStateWaiting;
}

RowTexts AudioFile::rowTexts() const {
    std::lock_guard lock(textMutex_);
    return texts_;
}

std::string AudioFile::text(Column column) const {
    std::lock_guard lock(textMutex_);
    return texts_.get(column);
}

void AudioFile::setText(Column column, std::string value) {
    std::lock_guard lock(textMutex_);
    texts_.get(column) = std::move(value);
}

void AudioFile::appendText(Column column, std::string_view value) {
    std::lock_guard lock(textMutex_);
    texts_.get(column) += value;
}

void AudioFile::setReason(std::string reason) {
    std::lock_guard lock(textMutex_);
    // Only the first non-empty reason is kept; setting an empty one leaves room for a later one.
    if (texts_.reasonText.empty()) texts_.reasonText = std::move(reason);
}

std::string AudioFile::reason() const {
    std::lock_guard lock(textMutex_);
    return texts_.reasonText;
}

void AudioFile::postRefresh() const { platform::host().postRefresh(this); }

bool AudioFile::updateProgressTableText(unsigned percent) {
    // Cancellation is checked before anything else, so a stopped job gets no further progress
    // text.
    if (checkCancelled()) return false;
    const auto now = progressClock();
    // Example: 250 shows "100%" and 0 is always shown. A 40 arriving 80 ms after the last shown
    // value returns true with the text unchanged, while a 40 arriving 150 ms after it is shown and
    // restarts the interval.
    if (percent >= 100) {
        percent = 100;
    } else if (percent > 0 && now - progressTableTextLastUpdate <= std::chrono::milliseconds(100)) {
        return true;
    }
    progressTableTextLastUpdate = now;
    setText(Column::progress, platform::format("%u%%", percent));
    postRefresh();
    return true;
}

// The bit is ORed in on every call, so repeated calls keep it set and leave the other bits alone.
bool AudioFile::checkCancelled() {
    if (!cancelRequested()) return false;
    error |= kErrorCancelled;
    return true;
}

void AudioFile::showErrorTexts() {
    std::lock_guard lock(textMutex_);
    texts_.destinationNameTableText = "--";
    texts_.stateTableText = errorTexts(error);
}

std::vector<std::string> AudioFile::processingWarningTextList() const {
    const int w = warning;
    std::vector<std::string> out;
    if (w & kWarningLoudnessAdjusted)
        out.push_back(platform::format("Loudness adjusted to %.1f LUFS. ", adjustDstR128Level));
    if (w & kWarningAttenuated)
        out.push_back(platform::format("Attenuated by %.2fdB to avoid excessive clipping. ", clipdB));
    if (w & kWarningExcessiveClipping)
        out.push_back(platform::format("Excessive clipping in converted file (%.2fdB). ", clipdB));
    for (auto& text : analysisWarningTextList(w)) out.push_back(std::move(text));
    // Any bit of warning_1 other than bit 0 adds the text; 1 alone or 0 does not.
    if (warning_1 & ~uint64_t{1}) out.emplace_back("Multiple converts. ");
    return out;
}

std::string AudioFile::processingResultText() const {
    std::string out;
    for (const auto& text : processingWarningTextList()) out += text;
    out += "Complete.";
    return out;
}

void AudioFile::ShowFileAlreadyProcessedWarning(const std::string& t) {
    auto& h = platform::host();
    // storeChoice runs only when the host reports that the do-not-show option was chosen;
    // otherwise the setting stays.
    const bool suppress =
        h.showAlreadyProcessedWarning(platform::format("This source file has already been processed with %s.", t.c_str()));
    if (suppress) h.storeChoice("WarnPreprocess", "NO");
}

void reportAllocationFailure(AudioFile& job) {
    platform::log("<ERROR> Memory allocation");
    job.error |= kErrorMemory;
}

bool AllocateSrcAudioData(AudioFile& job, size_t size) {
    // A header with absurd counts must not wrap round to a product that happens to match.
    uint64_t expected = 0;
    // The first product of two 32-bit values always fits in 64 bits; only the second
    // multiplication can overflow. Example: 1000 frames, 2 channels and 3 bytes give 6000, so only
    // a size of 6000 passes.
    const bool overflow =
        __builtin_mul_overflow(uint64_t{job.srcFrames}, uint64_t{job.srcChannels}, &expected) ||
        __builtin_mul_overflow(expected, uint64_t{job.srcSampleBytes}, &expected);
    if (overflow || size != expected) {
        QRM_FAIL("Unexpected dataSize in %s", "CreateSrcAudioData");  // the operation readers know
        job.error |= kErrorUnknown;  // a handler that returns must not let the pass go on
        return false;
    }
    return allocateBuffer(job, job.srcAudioData, size);
}

void CreateSrcAudioData(AudioFile& job, const uint8_t* data, size_t size) {
    // memcpy is skipped for size 0, where data need not point anywhere; a failed check or
    // allocation copies nothing.
    if (AllocateSrcAudioData(job, size) && size > 0) std::memcpy(job.srcAudioData.data(), data, size);
}

namespace {
// The context is the AudioFile given to jobProgress, so the record must outlive the Progress that
// reports to it.
bool reportToJob(void* context, unsigned percent) {
    return static_cast<AudioFile*>(context)->updateProgressTableText(percent);
}
}  // namespace

Progress jobProgress(AudioFile& job, uint64_t interval, unsigned start) {
    return Progress(&reportToJob, &job, interval, start);
}

}  // namespace quiramo
