/*
 * Checks a proposed text for a settings key before it is stored. A few keys have rules of their
 * own, and those are tested by key first; every other key falls back to a rule set by its
 * registered encoding. Both parsers require the whole text to be a number, and each refusal fills
 * why with a message for the user.
 */
#include "record/SettingsRules.h"

#include <cerrno>
#include <cstdlib>

#include "record/Catalogue.h"
#include "record/Settings.h"

namespace quiramo::settings {
namespace {

// The first-character check stops strtoull from taking a leading sign or space, so "-1" is refused
// instead of wrapping to a huge value. errno catches overflow, and the end check refuses trailing
// text such as "12dB".
bool parseUnsigned(const std::string& text, uint64_t& out) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    errno = 0;
    char* end = nullptr;
    out = std::strtoull(text.c_str(), &end, 10);
    return errno == 0 && end && *end == '\0';
}

// strtod itself skips leading spaces and accepts a sign; the end check still refuses "1.5 dB".
bool parseReal(const std::string& text, double& out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    return errno == 0 && end && *end == '\0' && out == out;  // out == out refuses NaN
}

}  // namespace

bool validateSetting(const std::string& key, const std::string& value, std::string& why) {
    const KeyInfo* info = findKey(key);
    if (!info) {
        why = "unknown settings key '" + key + "'";
        return false;
    }
    uint64_t u = 0;
    double r = 0.0;
    // The key-specific rules come before the encoding switch so that they replace the looser rule
    // of the key's encoding. An unknown key has already been refused above.
    if (key == "Mode") {
        if (parseUnsigned(value, u) && catalogue::isOfferedMode(u)) return true;
        why = "Mode must be one of 2, 4, 8, ... 16384";
        return false;
    }
    if (key == "FilterType_1" || key == "FilterType_2") {
        if (parseUnsigned(value, u) && catalogue::findEnhancement(u)) return true;
        why = key + " must be an enhancement type value (a power of two up to 2^53)";
        return false;
    }
    if (key == "OutputFormatType") {
        if (parseUnsigned(value, u) && catalogue::isOutputFormat(u)) return true;
        why = "OutputFormatType must be one of 1, 2, 4, ... 8192";
        return false;
    }
    if (key == "DestinationFolderOption") {
        if (parseUnsigned(value, u) && (u == 1 || u == 2)) return true;
        why = "DestinationFolderOption must be 1 (beside the source) or 2 (the destination folder)";
        return false;
    }
    if (key == "ClipThreshold") {
        if (!parseReal(value, r)) {
            why = "ClipThreshold must be a number of dB";
            return false;
        }
        if (r < 0) {
            why = "ClipThreshold must be positive";
            return false;
        }
        return true;
    }
    // This is a starts-with test, so every key beginning with FileSuffix accepts any text without
    // a slash, the empty text included.
    if (key.rfind("FileSuffix", 0) == 0) {
        if (value.find('/') == std::string::npos) return true;
        why = "a file suffix cannot contain '/'";
        return false;
    }
    switch (info->encoding) {
        case Encoding::boolean:
            if (value == "YES" || value == "NO") return true;
            why = key + " must be YES or NO";
            return false;
        case Encoding::unsigned32:
        case Encoding::unsigned64:
            if (parseUnsigned(value, u)) return true;
            why = key + " must be a whole number";
            return false;
        case Encoding::real:
            if (parseReal(value, r)) return true;
            why = key + " must be a number";
            return false;
        // A list is never accepted as text, so no list key can be set through this check.
        case Encoding::list:
            why = key + " is a list the application maintains itself";
            return false;
        case Encoding::text:
            return true;
    }
    return true;
}

}  // namespace quiramo::settings
