/*
 * Writes and reads the "QUER" signature chunk, which records that a file has already been enhanced
 * and with what. CreateMetadataChunk appends a 66-byte chunk: its size in the output's byte order,
 * the padded version text, both enhancement values as 8-byte big-endian fields, and the local
 * conversion time. DecodeMetadataChunk works the other way. It takes the layout from the version
 * text through GetMetadataChunkVersion, where layout 1 has 4-byte fields and layout 2 has 8-byte
 * fields, reads the two values, and hands them to MetadataWarning. MetadataWarning sets the job's
 * warning bits from the catalogue and, on the header-only pass, warns that the file was processed
 * before.
 */
#include "formats/SignatureChunk.h"

#include <time.h>

#include <cstring>
#include <new>
#include <string>

#include "record/AudioFile.h"
#include "record/Catalogue.h"
#include "formats/Bytes.h"
#include "platform/Assert.h"
#include "platform/Log.h"

#ifndef QUIRAMO_SHORT_VERSION
#error "QUIRAMO_SHORT_VERSION must be defined by the build"
#endif

namespace quiramo {
namespace {

// Chunk layout: "QUER", body size, version text, the two enhancement values, the time.
constexpr uint32_t kBodySize = 58;
// The version text fills bytes 8 to 23, right after the ID and size fields.
constexpr size_t kVersionOffset = 8;
constexpr size_t kVersionWidth = 16;
// The enhancement fields start at 24 in both layouts. They take 8 bytes in layout 1 and 16 in
// layout 2, and the time text follows them.
constexpr size_t kTypesOffset = 24;
// The conversion time as written is 19 characters, a blank and a 5-character offset, which is 25
// characters and fits this 26-byte field.
constexpr size_t kTimeWidth = 26;

// "v" and the short version must fit the 16-byte version field.
constexpr char kVersionText[] = "v" QUIRAMO_SHORT_VERSION;
// The check is done at compile time, so an over-long version fails the build instead of producing
// a malformed chunk.
static_assert(sizeof(kVersionText) - 1 <= kVersionWidth,
              "the short version string is too long for the QUER chunk");

// Every enhancement bit a chunk can mention apart from "None".
constexpr uint64_t kPriorEnhancementMask = 0x3FFFFFFFFFFFFE;
// Layout 1 recorded Enhancement 2 as 2, 4 or 8, which all meant Groove.
constexpr int kGroovePosition = 48;

// The text is padded with blanks to the field width. Callers check that it is no longer than width
// beforehand, because width - text.size() would otherwise wrap.
void appendPadded(std::vector<uint8_t>& out, const std::string& text, size_t width) {
    bytes::appendText(out, text);
    out.insert(out.end(), width - text.size(), static_cast<uint8_t>(' '));
}

uint64_t readField(const uint8_t* p, size_t width) {
    // Both layouts store the fields big-endian, whatever the byte order of the file.
    return width == 4 ? bytes::readU32BE(p) : bytes::readU64BE(p);
}

// The leading decimal number of a version piece ("13b" -> 13), saturating far beyond any
// real version number.
uint64_t pieceValue(std::string_view piece) {
    uint64_t v = 0;
    for (char c : piece) {
        if (c < '0' || c > '9') break;
        // Once v reaches 10^9 it stops growing, so an endless run of digits cannot overflow.
        if (v < 1000000000) v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return v;
}

}  // namespace

const char* shortVersionString() {
    return kVersionText;
}

std::string conversionTimeText(std::time_t when) {
    struct tm local {};
    localtime_r(&when, &local);
    char text[64];
    // The en_US_POSIX pattern "yyyy-MM-dd'T'HH:mm:ss Z" with its "T" turned into a blank.
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local);
    // strftime returns 0 when the text does not fit in 64 bytes, and this then yields an empty
    // string.
    return std::string(text, n);
}

void CreateMetadataChunk(AudioFile& job, std::vector<uint8_t>& out) {
    const std::string version = shortVersionString();
    QRM_ASSERT(version.size() <= kVersionWidth,
               "The version string length is too long for the QUER chunk in %s", __func__);
    const std::string date = conversionTimeText(std::time(nullptr));
    QRM_ASSERT(date.size() <= kTimeWidth, "The date string length is too long for the QUER chunk in %s",
               __func__);

    std::vector<uint8_t> chunk;
    try {
        // Both reservations are made before anything is appended. On bad_alloc, out is left
        // untouched, and the final insert cannot allocate.
        chunk.reserve(kSignatureChunkSize);
        out.reserve(out.size() + kSignatureChunkSize);
    } catch (const std::bad_alloc&) {
        reportAllocationFailure(job);
        return;
    }
    bytes::appendText(chunk, "QUER");
    // Only the size field follows the destination byte order; the enhancement values below are
    // always big-endian.
    if (job.dstEndianessValues == kBigEndian) {
        bytes::appendU32BE(chunk, kBodySize);
    } else {
        bytes::appendU32LE(chunk, kBodySize);
    }
    appendPadded(chunk, version, kVersionWidth);
    // The writer always produces layout 2, with 8-byte enhancement fields.
    bytes::appendU64BE(chunk, job.filterType_1);
    bytes::appendU64BE(chunk, job.filterType_2);
    appendPadded(chunk, date, kTimeWidth);
    out.insert(out.end(), chunk.begin(), chunk.end());
}

int GetMetadataChunkVersion(std::string_view versionText) {
    uint64_t parts[3] = {0, 0, 0};
    size_t found = 0;
    size_t start = 0;
    // The text is split at 'v', 'V', '.', '-' and blanks, and empty pieces are skipped. "v2.0.14"
    // padded with blanks gives 2, 0 and 14. At most three numbers are kept, and missing ones stay
    // 0.
    while (start < versionText.size() && found < 3) {
        const size_t end = versionText.find_first_of("vV.- ", start);
        const std::string_view piece =
            versionText.substr(start, end == std::string_view::npos ? end : end - start);
        if (!piece.empty()) parts[found++] = pieceValue(piece);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    const uint64_t major = parts[0], minor = parts[1], patch = parts[2];
    // 2.0.13 was the last release with 4-byte enhancement fields.
    if (major > 2 || (major == 2 && (minor != 0 || patch > 13))) return 2;
    return 1;
}

void MetadataWarning(AudioFile& job, uint64_t type1, uint64_t type2, bool headerOnly, int version) {
    std::string text;

    // An Enhancement 1 value that is not in the catalogue fails the job before any warning bit is
    // set.
    const catalogue::Enhancement* e1 = catalogue::findEnhancement(type1);
    if (!e1) {
        platform::log("<ERROR> Unexpected metadata filter index");
        job.error |= kErrorHeader;
        return;
    }
    // The bit is set even for "None", but only the other bits count as an earlier enhancement.
    job.warning_1 |= catalogue::bit(e1->priorPosition);
    if (type1 != catalogue::kTypeNO) text = e1->name;

    if (version == 1) {
        // In layout 1 the value 1 maps straight to bit 0, and any value outside 1, 2, 4 and 8
        // fails the job.
        if (type2 == 1) {
            job.warning_2 |= 1;
        } else if (type2 == 2 || type2 == 4 || type2 == 8) {
            job.warning_2 |= catalogue::bit(kGroovePosition);
        } else {
            platform::log("<ERROR> Unexpected metadata_2 filter index");
            job.error |= kErrorHeader;
            return;
        }
    } else {
        const catalogue::Enhancement* e2 = catalogue::findEnhancement(type2);
        if (!e2) {
            platform::log("<ERROR> Unexpected metadata_2 filter index");
            job.error |= kErrorHeader;
            return;
        }
        job.warning_2 |= catalogue::bit(e2->priorPosition);
        // The warning text reads as "first + second", and a "None" value adds nothing to it.
        if (type2 != catalogue::kTypeNO) text += platform::format(" + %s", e2->name);
    }

    // Only the analysis pass warns: the processing pass re-reads the same chunk.
    if (headerOnly && (job.warning_1 & kPriorEnhancementMask)) {
        platform::log("<WARNING> This file has already been processed with %s", text.c_str());
        // The log line is always written, while the dialog-style warning appears only when the job
        // asks for it.
        if (job.warnPreprocess) job.ShowFileAlreadyProcessedWarning(text);
    }
}

void DecodeMetadataChunk(AudioFile& job, const uint8_t* chunk, size_t size, bool headerOnly) {
    // Fewer than 24 bytes means the version text is not all there, so the layout cannot be told.
    if (size < kTypesOffset) {
        platform::log("<ERROR> Unexpected QUER chunk length: %zu", size);
        job.error |= kErrorHeader;
        return;
    }
    const char* versionText = reinterpret_cast<const char*>(chunk + kVersionOffset);
    const int version = GetMetadataChunkVersion(std::string_view(versionText, kVersionWidth));
    const size_t width = version == 1 ? 4 : 8;
    // Layout 1 needs 24 + 8 + 26 = 58 bytes and layout 2 needs 24 + 16 + 26 = 66. A short chunk is
    // rejected before any field is read.
    if (size < kTypesOffset + 2 * width + kTimeWidth) {
        platform::log("<ERROR> Unexpected QUER chunk length: %zu", size);
        job.error |= kErrorHeader;
        return;
    }
    const uint64_t type1 = readField(chunk + kTypesOffset, width);
    const uint64_t type2 = readField(chunk + kTypesOffset + width, width);
    // The time text is not terminated; the log line's "%26.26s" keeps the read inside the field.
    const char* timeText = reinterpret_cast<const char*>(chunk + kTypesOffset + 2 * width);

    platform::log("<Info>  version = %16.16s", versionText);
    platform::log("<Info>  Enhancement 1 type = %lx (hex) %li (dec)", static_cast<unsigned long>(type1),
                  static_cast<long>(type1));
    platform::log("<Info>  Enhancement 2 type = %lx (hex) %li (dec)", static_cast<unsigned long>(type2),
                  static_cast<long>(type2));
    platform::log("<Info>  Converted: %26.26s", timeText);
    MetadataWarning(job, type1, type2, headerOnly, version);
}

}  // namespace quiramo
