/*
 * Defines every stored setting and how its value travels from the settings store into a conversion
 * job. A single table links each setting key to its text encoding, default, `SettingsMirror`
 * field, update flag, start-up log line, snapshot entry and `AudioFile` record field. `keys()` and
 * `registeredDefaults()` build the defaults that `MemorySettingsStore` falls back on when a key
 * has no stored value. `readMirror` decodes the store's texts into a `SettingsMirror`.
 * `makeSnapshot` packs the mirror and the window's selection into numbered entries, and
 * `applySnapshot` later writes those entries into the job record, converting each to the field's
 * type.
 */
#include "record/Settings.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "platform/Assert.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "record/AudioFile.h"
#include "record/Catalogue.h"

namespace quiramo::settings {
namespace {

// An unset or empty HOME gives "/", so folders built on it are still absolute.
std::string homeFolder() {
    const char* home = std::getenv("HOME");
    return home && *home ? home : "/";
}

// The user's folder of a kind: the environment variable, else the line that xdg-user-dirs
// writes into user-dirs.dirs (XDG_DESKTOP_DIR="$HOME/Schreibtisch": the folders may be
// localised or moved, and the desktop front end reads the same file), else ~/fallback.
std::string xdgFolder(const char* variable, const char* fallback) {
    // A non-empty environment value is returned as it stands, with no check that it is absolute or
    // exists.
    const char* v = std::getenv(variable);
    if (v && *v) return v;
    // XDG_CONFIG_HOME is used when set and non-empty, else ~/.config. If user-dirs.dirs cannot be
    // opened, getline fails at once and the loop falls through to the fallback.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::ifstream in(platform::joinPath(
        config && *config ? std::string(config) : platform::joinPath(homeFolder(), ".config"),
        "user-dirs.dirs"));
    // The prefix is the variable name, an equals sign and an opening quote, e.g. XDG_MUSIC_DIR=".
    // A line with blanks before the name or around '=' does not match.
    const std::string prefix = std::string(variable) + "=\"";
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with(prefix)) continue;
        // This finds the last quote on the line. If that is only the opening quote, close is
        // prefix.size() - 1 and the line is skipped. For XDG_MUSIC_DIR="" the folder is empty, and
        // the absolute-path test below skips it.
        const size_t close = line.rfind('"');
        if (close < prefix.size()) continue;  // no closing quote
        std::string folder = line.substr(prefix.size(), close - prefix.size());
        if (folder.starts_with("$HOME")) {
            // Only the five characters of "$HOME" are replaced: "$HOME/Musik" with HOME=/home/u
            // becomes "/home/u/Musik".
            folder = homeFolder() + folder.substr(5);
        } else if (!folder.starts_with("/")) {
            continue;  // only absolute and $HOME-relative folders are valid there
        }
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        return folder;
    }
    // The fallback is reached when no matching, valid line was found, e.g. ~/Music or ~/Desktop.
    return platform::joinPath(homeFolder(), fallback);
}

using E = Encoding;
using M = SettingsMirror;
using A = AudioFile;
using V = StartupValue;
using namespace updates;

// Key, encoding, default; mirror field and the update that changes it; start-up step and
// log line; snapshot entry and the job record field it fills.
// clang-format off
std::vector<SettingField> makeSettingFields() {
    // The order of this table matters. Keys are registered in this order, and start-up log lines
    // within one step keep it. A startupStep of 0 means the setting is never logged. A
    // snapshotEntry of 0 means it stays out of the snapshot, since entry 0 holds the lock. The
    // entries used here are 7 to 12 and 15 to 50, disjoint from the selection entries. FirstRun
    // has an empty mirror field, so decoding, logging and snapshotting all pass it by.
    return {
        {"ShowFileExt", E::boolean, "NO", "showFileExt", &M::showFileExt,
         kSettingsUpdateDestinationTableText, 9, "<Info>  Show file extensions: %u", V::plain,
         0, nullptr, {}},
        {"ShowFullPath", E::boolean, "NO", "showFullPath", &M::showFullPath,
         kSettingsUpdateDestinationTableText, 9, "<Info>  Show file path: %u", V::plain, 0, nullptr, {}},
        {"ClipManagement", E::unsigned64, "1", "clipManagement", &M::clipManagement,
         kSettingsUpdateClipManagement, 10, "<Info>  Clip management: %lu", V::plain, 0, nullptr, {}},
        {"ClipThreshold", E::real, "2.0", "clipThreshold", &M::clipThreshold, kSettingsUpdateClipThreshold,
         10, "<Info>  Clip threshold: %.3f dB", V::plain, 7, "clipThreshold", &A::clipThreshold},
        {"GrooveDistortionTapOff", E::boolean, "NO", "grooveDistortionTapOff", &M::grooveDistortionTapOff,
         kSettingsUpdateGrooveDistortionTapOff,
         11, "<Info>  Groove stylus model distortion tap off: %u", V::plain,
         8, "grooveDistortionTapOff", &A::grooveDistortionTapOff},
        {"GrooveDistortion", E::real, "2", "grooveDistortion", &M::grooveDistortion,
         kSettingsUpdateGrooveDistortion, 11, "<Info>  Groove stylus model distortion: %.1f", V::plain,
         9, "grooveDistortion", &A::grooveDistortion},
        {"GrooveNoise", E::real, "-50", "grooveNoise", &M::grooveNoise, kSettingsUpdateGrooveNoise,
         11, "<Info>  Groove surface model noise: %.1f", V::plain, 10, "grooveNoise", &A::grooveNoise},
        {"DolbyTone", E::real, "-18", "dolbyTone", &M::dolbyTone, kSettingsUpdateDolbyTone,
         12, "<Info>  Cat 22 Dolby tone: %.1f", V::plain, 11, "dolbyTone", &A::dolbyTone},
        {"HiResType", E::unsigned64, "1", "hiResType", &M::hiResType, kSettingsupdateHiResType,
         13, "<Info>  Hi-Res: %s (%lu)", V::onOff, 15, "hiResType", &A::hiResType},
        {"DitherType", E::unsigned64, "1", "ditherType", &M::ditherType, kSettingsUpdateDitherType,
         13, "<Info>  Dither: %s (%lu)", V::onOff, 16, "ditherType", &A::ditherType},
        {"PhonographRegime", E::unsigned64, "1", "phonographRegime", &M::phonographRegime,
         kSettingsUpdatePhonographTab, 14, "<Info>  Phonograph regime: %lu", V::plain,
         17, "phonographRegime", &A::phonographRegime},
        {"CaptureSpeed", E::unsigned64, "1", "captureSpeed", &M::captureSpeed, kSettingsUpdatePhonographTab,
         14, "<Info>  Capture speed: %lu", V::plain, 18, "captureSpeed", &A::captureSpeed},
        {"UseGainRanging", E::boolean, "YES", "useGainRanging", &M::useGainRanging,
         kSettingsUpdatePhonographTab, 14, "<Info>  Use Gain Ranging: %u", V::plain,
         19, "useGainRanging", &A::useGainRanging},
        {"UseCartridgeBalance", E::boolean, "YES", "useCartridgeBalance", &M::useCartridgeBalance,
         kSettingsUpdatePhonographTab, 14, "<Info>  Use Cartridge Channel Balance: %u", V::plain,
         20, "useCartridgeBalance", &A::useCartridgeBalance},
        {"UseDiscEchoRemoval", E::boolean, "YES", "useDiscEchoRemoval", &M::useDiscEchoRemoval,
         kSettingsUpdatePhonographTab, 14, "<Info>  Use Disc Echo Removal: %u", V::plain,
         21, "useDiscEchoRemoval", &A::useDiscEchoRemoval},
        {"UsePhlux2ResponseCorrection", E::boolean, "NO", "usePhlux2ResponseCorrection",
         &M::usePhlux2ResponseCorrection, kSettingsUpdatePhonographTab,
         14, "<Info>  Use DAROZ-AD Response Correction: %u", V::plain,
         22, "usePhlux2ResponseCorrection", &A::usePhlux2ResponseCorrection},
        {"PhonographPopClick", E::unsigned64, "2", "phonographPopClick", &M::phonographPopClick,
         kSettingsUpdatePhonographTab, 14, "<Info>  Phonograph pop-click: %lu", V::plain,
         23, "phonographPopClick", &A::phonographPopClick},
        {"UseLpDistortionCancel", E::boolean, "YES", "useLpDistortionCancel", &M::useLpDistortionCancel,
         kSettingsUpdatePhonographTab, 14, "<Info>  Use LP Distortion Cancellation: %u", V::plain,
         24, "useLpDistortionCancel", &A::useLpDistortionCancel},
        {"LpDistortionStylusRadius", E::real, "10", "lpDistortionStylusRadius", &M::lpDistortionStylusRadius,
         kSettingsUpdatePhonographTab,
         14, "<Info>  LP Distortion Cancellation Stylus Radius: %.1f", V::plain,
         25, "lpDistortionStylusRadius", &A::lpDistortionStylusRadius},
        {"PhonographScratch", E::unsigned64, "1", "phonographScratch", &M::phonographScratch,
         kSettingsUpdatePhonographTab, 14, "<Info>  Phonograph needle-scratch: %lu", V::plain,
         26, "phonographScratch", &A::phonographScratch},
        {"UseKestrelOne", E::boolean, "YES", "useKestrelOne", &M::useKestrelOne,
         kSettingsUpdatePhonographTab, 14, "<Info>  Use Kestrel ONE: %u", V::plain,
         27, "useKestrelOne", &A::useKestrelOne},
        {"UseRumbleFilter", E::boolean, "YES", "useRumbleFilter", &M::useRumbleFilter,
         kSettingsUpdatePhonographTab, 14, "<Info>  Use Veltrane Rumble Filter: %u", V::plain,
         28, "useRumbleFilter", &A::useRumbleFilter},
        {"UseHumRemoval", E::boolean, "NO", "useHumRemoval", &M::useHumRemoval, kSettingsUpdatePhonographTab,
         14, "<Info>  Use Hum Removal: %u", V::plain, 29, "useHumFilter", &A::useHumFilter},
        {"UseHumRemovalBassCompensation", E::boolean, "NO", "useHumRemovalBassCompensation",
         &M::useHumRemovalBassCompensation, kSettingsUpdatePhonographTab,
         14, "<Info>  Use Hum Removal Bass Compensation: %u", V::plain,
         30, "useHumFilterBassCompensation", &A::useHumFilterBassCompensation},
        {"AmbisonicUhjRegime", E::unsigned64, "1", "ambisonicUhjRegime", &M::ambisonicUhjRegime,
         kSettingsUpdateAmbisonicUhjRegime, 17, "<Info>  Ambisonic UHJ regime: %lu", V::plain,
         12, "ambisonicUhjRegime", &A::ambisonicUhjRegime},
        {"CalculateSrcR128", E::boolean, "NO", "calculateSrcR128", &M::calculateSrcR128,
         kSettingsUpdateCalculateSrcR128,
         18, "<Info>  Calculate R128 loudness metrics for source files: %u", V::plain,
         31, "calculateSrcR128", &A::calculateSrcR128},
        {"CalculateDstR128", E::boolean, "NO", "calculateDstR128", &M::calculateDstR128,
         kSettingsUpdateCalculateDstR128,
         18, "<Info>  Calculate R128 loudness metrics for converted files: %u", V::plain,
         32, "calculateDstR128", &A::calculateDstR128},
        {"DstBwfMetadata", E::boolean, "NO", "dstBwfMetadata", &M::dstBwfMetadata,
         kSettingsUpdateDstBwfMetadata,
         18, "<Info>  Broadcast Wave Format metadata into WAV files: %u", V::plain,
         33, "dstBwfMetadata", &A::dstBwfMetadata},
        {"AdjustDstR128", E::boolean, "NO", "adjustDstR128", &M::adjustDstR128, kSettingsUpdateAdjustDstR128,
         18, "<Info>  Adjust loudness of converted files: %u", V::plain,
         34, "adjustDstR128", &A::adjustDstR128},
        {"AdjustDstR128Level", E::real, "-16.5", "adjustDstR128Level", &M::adjustDstR128Level,
         kSettingsUpdateAdjustDstR128Level,
         18, "<Info>  Adjust loudness level of converted files: %.1f LUFS", V::plain,
         35, "adjustDstR128Level", &A::adjustDstR128Level},
        {"WarnPreprocess", E::boolean, "YES", "warnPreprocess", &M::warnPreprocess,
         kSettingsUpdateWarnPreprocess, 19, "<Info>  Warn preprocessed file: %u", V::plain,
         36, "warnPreprocess", &A::warnPreprocess},
        // Written once, at the first start, and logged last by a rule of its own.
        {"FirstRun", E::text, "", "firstRun", {}, nullptr, 0, nullptr, V::plain, 0, nullptr, {}},
        {"UseCartridgeBalanceCD4", E::boolean, "YES", "useCartridgeBalanceCD4", &M::useCartridgeBalanceCD4,
         kSettingsUpdateCD4Tab, 16, "<Info>  Use Cartridge Channel Balance (CD-4): %u", V::plain,
         37, "useCartridgeBalanceCD4", &A::useCartridgeBalanceCD4},
        {"UsePhlux2CrosstalkCD4", E::boolean, "NO", "usePhlux2CrosstalkCD4", &M::usePhlux2CrosstalkCD4,
         kSettingsUpdateCD4Tab, 16, "<Info>  Use DAROZ-AD Crosstalk Compensation (CD-4): %u", V::plain,
         38, "usePhlux2CrosstalkCD4", &A::usePhlux2CrosstalkCD4},
        {"PopClickCD4", E::unsigned64, "2", "popClickCD4", &M::popClickCD4, kSettingsUpdateCD4Tab,
         16, "<Info>  Pop-click (CD-4): %lu", V::plain, 39, "popClickCD4", &A::popClickCD4},
        {"UseKestrelOneCD4", E::boolean, "YES", "useKestrelOneCD4", &M::useKestrelOneCD4,
         kSettingsUpdateCD4Tab, 16, "<Info>  Use Kestrel ONE (CD-4): %u", V::plain,
         40, "useKestrelOneCD4", &A::useKestrelOneCD4},
        {"UseRumbleFilterCD4", E::boolean, "YES", "useRumbleFilterCD4", &M::useRumbleFilterCD4,
         kSettingsUpdateCD4Tab, 16, "<Info>  Use Veltrane Rumble Filter (CD-4): %u", V::plain,
         41, "useRumbleFilterCD4", &A::useRumbleFilterCD4},
        {"UseHumRemovalCD4", E::boolean, "NO", "useHumRemovalCD4", &M::useHumRemovalCD4,
         kSettingsUpdateCD4Tab, 16, "<Info>  Use Hum Removal (CD-4): %u", V::plain,
         42, "useHumFilterCD4", &A::useHumFilterCD4},
        {"UseHumRemovalBassCompensationCD4", E::boolean, "NO", "useHumRemovalBassCompensationCD4",
         &M::useHumRemovalBassCompensationCD4, kSettingsUpdateCD4Tab,
         16, "<Info>  Use Hum Removal Bass Compensation (CD-4): %u", V::plain,
         43, "useHumFilterBassCompensationCD4", &A::useHumFilterBassCompensationCD4},
        {"OutputCD4", E::unsigned64, "1", "outputCD4", &M::outputCD4, kSettingsUpdateCD4Tab,
         16, "<Info>  Output (CD-4): %lu", V::plain, 44, "outputCD4", &A::outputCD4},
        {"UseWowCorrection", E::boolean, "NO", "useWowCorrection", &M::useWowCorrection,
         kSettingsUpdateWowTab, 15, "<Info>  Use Wow Correction: %u", V::plain,
         45, "useWowCorrection", &A::useWowCorrection},
        {"RotationalSpeedWow", E::unsigned64, "1", "rotationalSpeedWow", &M::rotationalSpeedWow,
         kSettingsUpdateWowTab, 15, "<Info>  Rotational Speed (Wow!): %lu", V::plain,
         46, "rotationalSpeedWow", &A::rotationalSpeedWow},
        {"PitchCorrectionWow", E::unsigned64, "1", "pitchCorrectionWow", &M::pitchCorrectionWow,
         kSettingsUpdateWowTab, 15, "<Info>  Pitch Correction (Wow!): %lu", V::plain,
         47, "pitchCorrectionWow", &A::pitchCorrectionWow},
        {"TonearmSwayWow", E::real, "1", "tonearmSwayWow", &M::tonearmSwayWow, kSettingsUpdateWowTab,
         15, "<Info>  Tonearm Sway (Wow!): %f", V::plain, 48, "tonearmSwayWow", &A::tonearmSwayWow},
        {"StartDiameterWow", E::real, "300", "startDiameterWow", &M::startDiameterWow, kSettingsUpdateWowTab,
         15, "<Info>  Start Diameter (Wow!): %f", V::plain, 49, "startDiameterWow", &A::startDiameterWow},
        {"StopDiameterWow", E::real, "120", "stopDiameterWow", &M::stopDiameterWow, kSettingsUpdateWowTab,
         15, "<Info>  Stop Diameter (Wow!): %f", V::plain, 50, "stopDiameterWow", &A::stopDiameterWow},
    };
}
// clang-format on

// The snapshot entries that come from the window's selection and its two references rather
// than from a setting.
struct SelectionEntry {
    // Index into Snapshot::entries, filled by makeSnapshot.
    size_t entry;
    // The name snapshotFieldName reports for this index.
    const char* recordName;
    // Member pointer that applySnapshot writes the entry into.
    RecordField record;
};
// Indices 1 to 6, 13 and 14 are exactly those makeSnapshot fills from the selection and the two
// references. No setting field uses them, so each index has one source.
const SelectionEntry kSelectionEntries[] = {
    {1, "destinationPath", &A::destinationPath},
    {2, "destinationPathFollows", &A::destinationPathFollows},
    {3, "destinationFileSuffix", &A::destinationFileSuffix},
    {4, "filterType_1", &A::filterType_1},
    {5, "filterType_2", &A::filterType_2},
    {6, "outputFormatType", &A::outputFormatType},
    {13, "settingsController", &A::settingsController},
    {14, "mainWindow", &A::mainWindow},
};

// Eight fixed keys come first, then one suffix key per catalogue type, then every setting key.
// Because keys() caches the result, the DestinationFolder default is read from the environment
// only once per process.
std::vector<KeyInfo> makeKeys() {
    std::vector<KeyInfo> k = {
        {"DestinationFolder", E::text, defaultMusicFolder(), {}},
        {"Mode", E::unsigned32, "1", {}},
        {"FilterType_1", E::unsigned64, "1", {}},
        {"FilterType_2", E::unsigned64, "1", {}},
        {"FilterTypeDefaults_1", E::list, "", std::vector<std::string>(15, "1")},
        {"FilterTypeDefaults_2", E::list, "", std::vector<std::string>(22, "1")},
        {"OutputFormatType", E::unsigned32, "1", {}},
        {"DestinationFolderOption", E::unsigned64, "1", {}},
    };
    // Each catalogue type gets a default such as "-qw" stored under "FileSuffixQW".
    for (const auto& e : catalogue::enhancements()) {
        k.push_back({catalogue::suffixKey(e), E::text, catalogue::defaultSuffix(e), {}});
    }
    // Setting keys take their encoding and default text from the same table that drives the
    // mirror, so the two cannot disagree. FirstRun's default is the empty text.
    for (const SettingField& f : settingFields()) k.push_back({f.key, f.encoding, f.defaultText, {}});
    return k;
}

// Converts an entry to the field's type, whatever numeric alternative it holds.
double asReal(const SnapshotValue& v) {
    // A double passes through. Integers are converted, and bool becomes 1.0 or 0.0. A string or
    // reference entry fails the assertion and yields 0.0.
    if (const auto* d = std::get_if<double>(&v)) return *d;
    if (const auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
    if (const auto* u = std::get_if<uint64_t>(&v)) return static_cast<double>(*u);
    if (const auto* b = std::get_if<bool>(&v)) return *b ? 1.0 : 0.0;
    QRM_FAIL("Unexpected snapshot value in %s", __func__);
    return 0.0;
}

// A double is truncated toward zero (2.9 gives 2, -2.9 gives -2). A uint64_t above INT64_MAX
// changes sign in the cast.
int64_t asInteger(const SnapshotValue& v) {
    if (const auto* i = std::get_if<int64_t>(&v)) return *i;
    if (const auto* u = std::get_if<uint64_t>(&v)) return static_cast<int64_t>(*u);
    if (const auto* d = std::get_if<double>(&v)) return static_cast<int64_t>(*d);
    if (const auto* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
    QRM_FAIL("Unexpected snapshot value in %s", __func__);
    return 0;
}

// A stored uint64_t is returned untouched. Any other alternative goes through asInteger, so a
// negative int64_t wraps: -1 gives 18446744073709551615.
uint64_t asU64(const SnapshotValue& v) {
    if (const auto* u = std::get_if<uint64_t>(&v)) return *u;
    return static_cast<uint64_t>(asInteger(v));
}

bool asBool(const SnapshotValue& v) {
    if (const auto* b = std::get_if<bool>(&v)) return *b;
    return asInteger(v) != 0;
}

// The value goes through asInteger and is then narrowed to int.
int asInt(const SnapshotValue& v) { return static_cast<int>(asInteger(v)); }

// Only a string entry is accepted; numbers are not formatted into text.
std::string asText(const SnapshotValue& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    QRM_FAIL("Unexpected snapshot value in %s", __func__);
    return {};
}

// Unlike the other converters, a non-reference entry silently gives nullptr rather than failing.
const void* asReference(const SnapshotValue& v) {
    if (const auto* p = std::get_if<const void*>(&v)) return *p;
    return nullptr;
}

}  // namespace

// Built on first use; a function-local static is initialised once even with concurrent callers.
const std::vector<KeyInfo>& keys() {
    static const std::vector<KeyInfo> k = makeKeys();
    return k;
}

// Linear search in registration order; an unknown key gives nullptr.
const KeyInfo* findKey(std::string_view key) {
    for (const auto& k : keys()) {
        if (k.key == key) return &k;
    }
    return nullptr;
}

// The environment and user-dirs.dirs are read afresh on each call.
std::string defaultMusicFolder() { return xdgFolder("XDG_MUSIC_DIR", "Music"); }
std::string defaultDesktopFolder() { return xdgFolder("XDG_DESKTOP_DIR", "Desktop"); }

// Booleans are stored as "YES" and "NO", the same texts the defaults use.
std::string encodeBool(bool v) { return v ? "YES" : "NO"; }
std::string encodeU32(uint32_t v) { return platform::format("%u", v); }
// The value is widened through unsigned long to match %lu.
std::string encodeU64(uint64_t v) { return platform::format("%lu", static_cast<unsigned long>(v)); }
// %f writes six decimals, so 2.0 is stored as "2.000000"; decodeReal reads that back as 2.0.
std::string encodeReal(double v) { return platform::format("%f", v); }
// Only the exact text "YES" is true; "yes", "1" and "" all decode as false.
bool decodeBool(const std::string& text) { return text == "YES"; }

// Base 10; text with no leading digits decodes as 0.
int64_t decodeInteger(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

uint64_t decodeU64(const std::string& text) {
    // Leading blanks and a sign are read like the integer value of the text.
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    // Negative text is read as a signed number and then wrapped, so "-1" gives
    // 18446744073709551615. Other text is read as unsigned.
    if (*p == '-') return static_cast<uint64_t>(std::strtoll(p, nullptr, 10));
    return std::strtoull(p, nullptr, 10);
}

// Text with no leading number decodes as 0.0.
double decodeReal(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// List-encoded keys go into lists and all others into texts, so every key has exactly one default
// home.
RegisteredDefaults registeredDefaults() {
    RegisteredDefaults d;
    for (const auto& k : keys()) {
        // If a key appeared twice, the later entry would replace the earlier default.
        if (k.encoding == Encoding::list) {
            d.lists[k.key] = k.defaultList;
        } else {
            d.texts[k.key] = k.defaultText;
        }
    }
    // Named as the stores' operation: that is where a wrong list shows.
    QRM_ASSERT(d.lists["FilterTypeDefaults_1"].size() == 15,
               "Incorrect array size for filterDefaults_1 in %s", "registerDefaults");
    // The second list must hold 22 entries, equal to catalogue::kGroupCount.
    QRM_ASSERT(d.lists["FilterTypeDefaults_2"].size() == 22,
               "Incorrect array size for filterDefaults_2 in %s", "registerDefaults");
    return d;
}

// An unregistered key gives an empty string.
std::string RegisteredDefaults::text(const std::string& key) const {
    const auto it = texts.find(key);
    return it == texts.end() ? std::string() : it->second;
}

// An unregistered key gives an empty list.
std::vector<std::string> RegisteredDefaults::list(const std::string& key) const {
    const auto it = lists.find(key);
    return it == lists.end() ? std::vector<std::string>() : it->second;
}

// The defaults are built before the lock is taken, so the lock covers only the move.
void MemorySettingsStore::registerDefaults() {
    RegisteredDefaults d = registeredDefaults();
    std::lock_guard lock(mutex_);
    defaults_ = std::move(d);
}

// A stored value wins over the registered default. A key with neither gives "".
std::string MemorySettingsStore::value(const std::string& key) const {
    std::lock_guard lock(mutex_);
    if (auto it = values_.find(key); it != values_.end()) return it->second;
    return defaults_.text(key);
}

// Any key is accepted; nothing checks that it is registered.
void MemorySettingsStore::setValue(const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex_);
    values_[key] = value;
}

// Lists are kept in their own map, so a text and a list under the same key do not collide.
std::vector<std::string> MemorySettingsStore::list(const std::string& key) const {
    std::lock_guard lock(mutex_);
    if (auto it = lists_.find(key); it != lists_.end()) return it->second;
    return defaults_.list(key);
}

void MemorySettingsStore::setList(const std::string& key, const std::vector<std::string>& values) {
    std::lock_guard lock(mutex_);
    lists_[key] = values;
}

// Built once, on first use, and shared by every lookup below.
const std::vector<SettingField>& settingFields() {
    static const std::vector<SettingField> fields = makeSettingFields();
    return fields;
}

// Matches the store key, e.g. "ClipThreshold".
const SettingField* findSettingByKey(std::string_view key) {
    for (const SettingField& f : settingFields()) {
        if (key == f.key) return &f;
    }
    return nullptr;
}

// Matches the mirror field name, e.g. "clipThreshold".
const SettingField* findSettingByName(std::string_view name) {
    for (const SettingField& f : settingFields()) {
        if (name == f.name) return &f;
    }
    return nullptr;
}

// Only bool, int64_t and double mirror fields are decoded. An empty field (FirstRun) is left
// alone. Unsigned64 settings decode through decodeInteger into their int64_t mirror field.
void setFromText(SettingsMirror& m, const MirrorField& field, const std::string& text) {
    if (const auto* b = std::get_if<bool SettingsMirror::*>(&field)) {
        m.** b = decodeBool(text);
    } else if (const auto* i = std::get_if<int64_t SettingsMirror::*>(&field)) {
        m.** i = decodeInteger(text);
    } else if (const auto* d = std::get_if<double SettingsMirror::*>(&field)) {
        m.** d = decodeReal(text);
    }
}

// Settings with startupStep 0, such as FirstRun, produce no line.
std::vector<std::string> startupLogLines(const SettingsMirror& m) {
    std::vector<const SettingField*> logged;
    for (const SettingField& f : settingFields()) {
        if (f.startupStep > 0) logged.push_back(&f);
    }
    // Within a step the lines follow the order of the keys.
    std::stable_sort(logged.begin(), logged.end(), [](const SettingField* a, const SettingField* b) {
        return a->startupStep < b->startupStep;
    });
    std::vector<std::string> lines;
    for (const SettingField* f : logged) {
        if (const auto* b = std::get_if<bool SettingsMirror::*>(&f->mirror)) {
            // Booleans are printed through %u as 1 or 0.
            lines.push_back(platform::format(f->startupLog, m.**b ? 1u : 0u));
        } else if (const auto* i = std::get_if<int64_t SettingsMirror::*>(&f->mirror)) {
            const auto v = static_cast<unsigned long>(m.**i);
            // For on/off fields a value of 1 prints "On" and any other value prints "Off",
            // followed by the raw number: ditherType 2 gives "Dither: Off (2)".
            lines.push_back(f->startupValue == StartupValue::onOff
                                ? platform::format(f->startupLog, m.**i == 1 ? "On" : "Off", v)
                                : platform::format(f->startupLog, v));
        } else if (const auto* d = std::get_if<double SettingsMirror::*>(&f->mirror)) {
            // Double fields use the line's own precision, e.g. "%.3f dB" for the clip threshold.
            lines.push_back(platform::format(f->startupLog, m.**d));
        }
    }
    return lines;
}

// Each mirror field starts from its registered default text, decoded as readMirror would decode a
// stored value.
SettingsMirror::SettingsMirror() {
    for (const SettingField& f : settingFields()) setFromText(*this, f.mirror, f.defaultText);
}

// Every setting reads the store's value or its default. Suffixes are keyed by code, so
// fileSuffixes["QW"] holds the value of "FileSuffixQW".
SettingsMirror readMirror(const SettingsStore& s) {
    SettingsMirror m;
    for (const SettingField& f : settingFields()) setFromText(m, f.mirror, s.value(f.key));
    for (const auto& e : catalogue::enhancements()) m.fileSuffixes[e.code] = s.value(catalogue::suffixKey(e));
    m.filterDefaults_1 = s.list("FilterTypeDefaults_1");
    m.filterDefaults_2 = s.list("FilterTypeDefaults_2");
    return m;
}

// Entry 0 is the lock; selection entries are checked before setting entries. An index no table
// uses gives "".
const char* snapshotFieldName(size_t i) {
    if (i == 0) return "lock";
    for (const SelectionEntry& e : kSelectionEntries) {
        if (e.entry == i) return e.recordName;
    }
    for (const SettingField& f : settingFields()) {
        if (f.snapshotEntry == i) return f.recordName;
    }
    return "";
}

// Entries 0 to 6, 13 and 14 come from the arguments; all other used entries come from the mirror
// by each field's snapshotEntry.
Snapshot makeSnapshot(PassTurn lock, const SettingsMirror& m, const Selection& sel,
                      const void* settingsController, const void* mainWindow) {
    Snapshot s;
    auto& e = s.entries;
    e[0] = lock;
    // An empty destination falls back to the desktop folder, read at the time of the call.
    e[1] = sel.destinationText.empty() ? defaultDesktopFolder() : sel.destinationText;
    // Only option value 1 counts as true.
    e[2] = sel.destinationOption == 1;
    // With Enhancement 2 set to None, only the first suffix is used. Otherwise the two are joined,
    // e.g. "-qw" and "-bq" give "-qw-bq".
    e[3] = sel.filterType_2 == catalogue::kTypeNO ? sel.suffix_1 : sel.suffix_1 + sel.suffix_2;
    e[4] = sel.filterType_1;
    e[5] = sel.filterType_2;
    // Stored as int64_t so that apply reaches the int record field through asInt.
    e[6] = int64_t{sel.outputFormatType};
    e[13] = settingsController;
    e[14] = mainWindow;
    // The entry keeps the mirror field's own type (bool, int64_t or double); apply converts it
    // later.
    for (const SettingField& f : settingFields()) {
        if (f.snapshotEntry == 0) continue;
        std::visit(
            [&](auto member) {
                if constexpr (!std::is_same_v<decltype(member), std::monostate>)
                    e[f.snapshotEntry] = m.*member;
            },
            f.mirror);
    }
    return s;
}

namespace {

// Entry value into the record field, converted to the field's type.
void apply(AudioFile& j, const RecordField& field, const SnapshotValue& v) {
    // The member pointer's type picks the converter. A record field of any other type is left
    // unchanged.
    std::visit(
        [&](auto member) {
            using Member = decltype(member);
            if constexpr (std::is_same_v<Member, std::string AudioFile::*>) {
                j.*member = asText(v);
            } else if constexpr (std::is_same_v<Member, bool AudioFile::*>) {
                j.*member = asBool(v);
            } else if constexpr (std::is_same_v<Member, int AudioFile::*>) {
                j.*member = asInt(v);
            } else if constexpr (std::is_same_v<Member, uint64_t AudioFile::*>) {
                j.*member = asU64(v);
            } else if constexpr (std::is_same_v<Member, double AudioFile::*>) {
                j.*member = asReal(v);
            } else if constexpr (std::is_same_v<Member, const void * AudioFile::*>) {
                j.*member = asReference(v);
            }
        },
        field);
}

}  // namespace

// Entry 0, the lock, is never written into the record. Selection entries are applied first, then
// every setting with a snapshot entry.
void applySnapshot(AudioFile& j, const Snapshot& s) {
    for (const SelectionEntry& e : kSelectionEntries) apply(j, e.record, s.entries[e.entry]);
    for (const SettingField& f : settingFields()) {
        if (f.snapshotEntry != 0) apply(j, f.record, s.entries[f.snapshotEntry]);
    }
}

}  // namespace quiramo::settings
