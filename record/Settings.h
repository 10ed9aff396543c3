#pragma once
// The settings model: every key of the per-user store with its default and encoding, the
// store interface with an in-memory implementation, the typed mirror the front ends keep,
// and the snapshot of 51 entries handed to each pass (entry 0 the pass's lock).

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/PassLock.h"

namespace quiramo {
class AudioFile;
}

namespace quiramo::settings {

// How a key's text is written: "%u", "%lu", "%f", "YES"/"NO", free text, or a list of texts.
enum class Encoding { text, boolean, unsigned32, unsigned64, real, list };

struct KeyInfo {
    std::string key;
    Encoding encoding;
    std::string defaultText;               // for every encoding but list
    std::vector<std::string> defaultList;  // for lists
};

// Every key with its registered default: the window's selection, the 54 "FileSuffix" keys
// and then settingFields(). The destination folder's default is the user's music folder.
const std::vector<KeyInfo>& keys();
const KeyInfo* findKey(std::string_view key);

// The user's music folder: $XDG_MUSIC_DIR when set, else its entry in user-dirs.dirs,
// else $HOME/Music.
std::string defaultMusicFolder();
// The user's desktop folder, found the same way ($XDG_DESKTOP_DIR, user-dirs.dirs,
// $HOME/Desktop).
std::string defaultDesktopFolder();

std::string encodeBool(bool v);         // "YES" / "NO"
std::string encodeU32(uint32_t v);      // "%u"
std::string encodeU64(uint64_t v);      // "%lu"
std::string encodeReal(double v);       // "%f"
bool decodeBool(const std::string& text);  // true exactly for "YES"
int64_t decodeInteger(const std::string& text);  // leading decimal integer, 0 when none
uint64_t decodeU64(const std::string& text);
double decodeReal(const std::string& text);

// The registered defaults as a store keeps them: texts and lists by key. Checks that the
// two remembered lists have their 15 and 22 entries.
struct RegisteredDefaults {
    std::map<std::string, std::string> texts;
    std::map<std::string, std::vector<std::string>> lists;
    // What a key never written reads as: its default, or nothing for an unknown key.
    std::string text(const std::string& key) const;
    std::vector<std::string> list(const std::string& key) const;
};
RegisteredDefaults registeredDefaults();

// The per-user store. Values are texts or lists of texts; a key never written reads as
// its registered default.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    virtual void registerDefaults() = 0;
    virtual std::string value(const std::string& key) const = 0;
    virtual void setValue(const std::string& key, const std::string& value) = 0;
    virtual std::vector<std::string> list(const std::string& key) const = 0;
    virtual void setList(const std::string& key, const std::vector<std::string>& values) = 0;
};

// A store in memory, for tests and for runs that must not touch the user's settings.
class MemorySettingsStore : public SettingsStore {
public:
    void registerDefaults() override;
    std::string value(const std::string& key) const override;
    void setValue(const std::string& key, const std::string& value) override;
    std::vector<std::string> list(const std::string& key) const override;
    void setList(const std::string& key, const std::vector<std::string>& values) override;

private:
    mutable std::mutex mutex_;
    RegisteredDefaults defaults_;
    std::map<std::string, std::string> values_;
    std::map<std::string, std::vector<std::string>> lists_;
};

// The front end's typed copy of the settings (integers 64-bit). A new mirror starts with
// the registered defaults of settingFields(); the suffixes and lists start empty.
struct SettingsMirror {
    SettingsMirror();

    int64_t clipManagement{};
    double clipThreshold{};
    bool grooveDistortionTapOff{};
    double grooveDistortion{};
    double grooveNoise{};
    double dolbyTone{};
    int64_t hiResType{};
    int64_t ditherType{};
    int64_t phonographRegime{};
    int64_t captureSpeed{};
    bool useGainRanging{};
    bool useCartridgeBalance{};
    bool useDiscEchoRemoval{};
    bool usePhlux2ResponseCorrection{};
    int64_t phonographPopClick{};
    bool useLpDistortionCancel{};
    double lpDistortionStylusRadius{};
    int64_t phonographScratch{};
    bool useKestrelOne{};
    bool useRumbleFilter{};
    bool useHumRemoval{};
    bool useHumRemovalBassCompensation{};
    int64_t ambisonicUhjRegime{};
    bool calculateSrcR128{};
    bool calculateDstR128{};
    bool dstBwfMetadata{};
    bool adjustDstR128{};
    double adjustDstR128Level{};
    bool warnPreprocess{};
    bool useCartridgeBalanceCD4{};
    bool usePhlux2CrosstalkCD4{};
    int64_t popClickCD4{};
    bool useKestrelOneCD4{};
    bool useRumbleFilterCD4{};
    bool useHumRemovalCD4{};
    bool useHumRemovalBassCompensationCD4{};
    int64_t outputCD4{};
    bool useWowCorrection{};
    int64_t rotationalSpeedWow{};
    int64_t pitchCorrectionWow{};
    double tonearmSwayWow{};
    double startDiameterWow{};
    double stopDiameterWow{};
    bool showFileExt{};
    bool showFullPath{};
    std::map<std::string, std::string> fileSuffixes;  // by code, e.g. "QW" -> "-qw"
    std::vector<std::string> filterDefaults_1;
    std::vector<std::string> filterDefaults_2;
};

// The names of the preferences window's settings updates. Each carries the new values of
// its settings under their names (see SettingField::name).
namespace updates {
inline constexpr const char* kSettingsUpdateGrooveDistortionTapOff = "SettingsUpdateGrooveDistortionTapOff";
inline constexpr const char* kSettingsUpdateGrooveDistortion = "SettingsUpdateGrooveDistortion";
inline constexpr const char* kSettingsUpdateGrooveNoise = "SettingsUpdateGrooveNoise";
inline constexpr const char* kSettingsUpdateDolbyTone = "SettingsUpdateDolbyTone";
inline constexpr const char* kSettingsUpdateClipManagement = "SettingsUpdateClipManagement";
inline constexpr const char* kSettingsUpdateClipThreshold = "SettingsUpdateClipThreshold";
// Spelled with a lower-case "u": the preferences window posts it under this name.
inline constexpr const char* kSettingsupdateHiResType = "SettingsupdateHiResType";
inline constexpr const char* kSettingsUpdateDitherType = "SettingsUpdateDitherType";
inline constexpr const char* kSettingsUpdatePhonographTab = "SettingsUpdatePhonographTab";
inline constexpr const char* kSettingsUpdateWowTab = "SettingsUpdateWowTab";
inline constexpr const char* kSettingsUpdateCD4Tab = "SettingsUpdateCD4Tab";
inline constexpr const char* kSettingsUpdateAmbisonicUhjRegime = "SettingsUpdateAmbisonicUhjRegime";
inline constexpr const char* kSettingsUpdateCalculateSrcR128 = "SettingsUpdateCalculateSrcR128";
inline constexpr const char* kSettingsUpdateCalculateDstR128 = "SettingsUpdateCalculateDstR128";
inline constexpr const char* kSettingsUpdateDstBwfMetadata = "SettingsUpdateDstBwfMetadata";
inline constexpr const char* kSettingsUpdateAdjustDstR128 = "SettingsUpdateAdjustDstR128";
inline constexpr const char* kSettingsUpdateAdjustDstR128Level = "SettingsUpdateAdjustDstR128Level";
inline constexpr const char* kSettingsUpdateWarnPreprocess = "SettingsUpdateWarnPreprocess";
inline constexpr const char* kSettingsUpdateDestinationTableText = "SettingsUpdateDestinationTableText";
}  // namespace updates

// A field of the mirror, and a field of the job record that a snapshot entry fills.
using MirrorField =
    std::variant<std::monostate, bool SettingsMirror::*, int64_t SettingsMirror::*, double SettingsMirror::*>;
using RecordField =
    std::variant<std::monostate, std::string AudioFile::*, bool AudioFile::*, int AudioFile::*,
                 uint64_t AudioFile::*, double AudioFile::*, const void * AudioFile::*>;

// How a start-up log line shows its value: as printf would with the field's type ("%u" for a
// flag, "%lu" for a number, a "%f" form for a real), or for the on/off pop-ups as
// "%s (%lu)" with "On" for 1 and "Off" otherwise.
enum class StartupValue { plain, onOff };

// One setting with everything the program does with it: its key and default in the store,
// the mirror field it reaches and the update that changes it, where the start-up reading
// logs it, and the snapshot entry and job record field that take it to a pass. Adding a
// setting is a row of settingFields() and its two fields (mirror and job record).
struct SettingField {
    const char* key;  // store key, "ClipThreshold"
    Encoding encoding;
    const char* defaultText;  // registered default
    const char* name;         // mirror field, also its key in the update's user info
    MirrorField mirror;       // monostate: not mirrored (read where it is used)
    const char* update;       // the preferences update that carries it (nullptr: none)
    int startupStep;          // step of the start-up reading that logs it (0: a rule of its own)
    const char* startupLog;   // that line's printf format
    StartupValue startupValue;
    size_t snapshotEntry;    // 0: not in the snapshot
    const char* recordName;  // the job record field it fills
    RecordField record;
};

// The settings the preferences edit and the passes receive, plus "FirstRun", in the order
// of their keys.
const std::vector<SettingField>& settingFields();
// By store key or by name (the user-info key); nullptr when there is none.
const SettingField* findSettingByKey(std::string_view key);
const SettingField* findSettingByName(std::string_view name);

// Sets a mirror field from its text in the store (nothing for a setting that is not mirrored).
void setFromText(SettingsMirror& mirror, const MirrorField& field, const std::string& text);

// The start-up reading's log lines of the mirrored settings, in the order of its steps.
std::vector<std::string> startupLogLines(const SettingsMirror& mirror);

// Reads every mirrored key from the store as typed values (no validity rules, no log).
SettingsMirror readMirror(const SettingsStore& store);

// What the window (or the command line) has selected besides the mirror.
struct Selection {
    uint32_t mode = 64;
    uint64_t filterType_1 = 1;
    uint64_t filterType_2 = 1;
    int outputFormatType = 1;
    std::string destinationText;  // the destination label's text
    int destinationOption = 1;    // 1: beside the source
    std::string suffix_1;         // suffix field of Enhancement 1
    std::string suffix_2;         // suffix field of Enhancement 2
};

using SnapshotValue = std::variant<std::monostate, PassTurn, const void*, std::string, bool, int64_t,
                                   uint64_t, double>;
inline constexpr size_t kSnapshotSize = 51;

// Entry 0 the lock, entries 1 to 50 in their fixed order.
struct Snapshot {
    std::array<SnapshotValue, kSnapshotSize> entries;
    // The pass's lock; use it as std::lock_guard guard(snapshot.lock()).
    const PassTurn& lock() const { return std::get<PassTurn>(entries[0]); }
};

// The job record field that entry i (1 to 50) fills, e.g. "destinationPath".
const char* snapshotFieldName(size_t i);

Snapshot makeSnapshot(PassTurn lock, const SettingsMirror& mirror, const Selection& selection,
                      const void* settingsController = nullptr, const void* mainWindow = nullptr);
// With a plain mutex as the lock (tests, single passes).
inline Snapshot makeSnapshot(std::mutex& lock, const SettingsMirror& mirror, const Selection& selection,
                             const void* settingsController = nullptr, const void* mainWindow = nullptr) {
    return makeSnapshot(PassTurn(lock), mirror, selection, settingsController, mainWindow);
}

// Copies entries 1 to 50 into the record, each converted to its field's type.
void applySnapshot(AudioFile& job, const Snapshot& snapshot);

}  // namespace quiramo::settings
