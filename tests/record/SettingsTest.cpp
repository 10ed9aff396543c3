/*
 * Checks the settings layer from key registry to job record: each key's registered default and
 * encoding, the rows that tie a key to a mirror field, an update, a start-up log line and a
 * snapshot entry, the text encodings, and the reading of a store into a SettingsMirror. Most tests
 * compare whole records through describe() and changes(), which turn a mirror or an AudioFile into
 * a name-to-text map, change one input and require exactly one named field to differ. Snapshots
 * are made under a caller's mutex from the mirror and the window's Selection, then applied to a
 * fresh AudioFile. The last tests set HOME and the XDG variables through ScopedEnv to see where an
 * empty destination and the default music folder resolve.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "platform/Log.h"
#include "record/AudioFile.h"
#include "record/Catalogue.h"
#include "record/Settings.h"
#include "tests/support/TestEnvironment.h"

namespace quiramo {
namespace {

using namespace settings;
using E = Encoding;

// One registered key as the table expects it: the key as stored, its default in stored text form,
// and the encoding that text follows.
struct KeyRow {
    const char* key;
    const char* defaultText;
    Encoding encoding;
};

// Every key but the 54 suffix keys, with its registered default and encoding: "%u" for
// the mode and the output format, "%lu" for the other integers and the types, "%f" for
// doubles, "YES"/"NO" for booleans.
const KeyRow kKeyTable[] = {
    {"Mode", "1", E::unsigned32},
    {"FilterType_1", "1", E::unsigned64},
    {"FilterType_2", "1", E::unsigned64},
    {"OutputFormatType", "1", E::unsigned32},
    {"DestinationFolderOption", "1", E::unsigned64},
    {"ShowFileExt", "NO", E::boolean},
    {"ShowFullPath", "NO", E::boolean},
    {"ClipManagement", "1", E::unsigned64},
    {"ClipThreshold", "2.0", E::real},
    {"GrooveDistortionTapOff", "NO", E::boolean},
    {"GrooveDistortion", "2", E::real},
    {"GrooveNoise", "-50", E::real},
    {"DolbyTone", "-18", E::real},
    {"HiResType", "1", E::unsigned64},
    {"DitherType", "1", E::unsigned64},
    {"PhonographRegime", "1", E::unsigned64},
    {"CaptureSpeed", "1", E::unsigned64},
    {"UseGainRanging", "YES", E::boolean},
    {"UseCartridgeBalance", "YES", E::boolean},
    {"UseDiscEchoRemoval", "YES", E::boolean},
    {"UsePhlux2ResponseCorrection", "NO", E::boolean},
    {"PhonographPopClick", "2", E::unsigned64},
    {"UseLpDistortionCancel", "YES", E::boolean},
    {"LpDistortionStylusRadius", "10", E::real},
    {"PhonographScratch", "1", E::unsigned64},
    {"UseKestrelOne", "YES", E::boolean},
    {"UseRumbleFilter", "YES", E::boolean},
    {"UseHumRemoval", "NO", E::boolean},
    {"UseHumRemovalBassCompensation", "NO", E::boolean},
    {"AmbisonicUhjRegime", "1", E::unsigned64},
    {"CalculateSrcR128", "NO", E::boolean},
    {"CalculateDstR128", "NO", E::boolean},
    {"DstBwfMetadata", "NO", E::boolean},
    {"AdjustDstR128", "NO", E::boolean},
    {"AdjustDstR128Level", "-16.5", E::real},
    {"WarnPreprocess", "YES", E::boolean},
    {"FirstRun", "", E::text},
    {"UseCartridgeBalanceCD4", "YES", E::boolean},
    {"UsePhlux2CrosstalkCD4", "NO", E::boolean},
    {"PopClickCD4", "2", E::unsigned64},
    {"UseKestrelOneCD4", "YES", E::boolean},
    {"UseRumbleFilterCD4", "YES", E::boolean},
    {"UseHumRemovalCD4", "NO", E::boolean},
    {"UseHumRemovalBassCompensationCD4", "NO", E::boolean},
    {"OutputCD4", "1", E::unsigned64},
    {"UseWowCorrection", "NO", E::boolean},
    {"RotationalSpeedWow", "1", E::unsigned64},
    {"PitchCorrectionWow", "1", E::unsigned64},
    {"TonearmSwayWow", "1", E::real},
    {"StartDiameterWow", "300", E::real},
    {"StopDiameterWow", "120", E::real},
};

// Counts every key it checks, so the total can prove keys() holds nothing beyond the table, the
// suffix keys and the three special keys.
TEST(SettingsKeys, EveryKeyHasItsDefaultAndEncoding) {
    size_t expectedCount = 0;
    for (const KeyRow& row : kKeyTable) {
        SCOPED_TRACE(row.key);
        const KeyInfo* k = findKey(row.key);
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k->defaultText, row.defaultText);
        EXPECT_EQ(k->encoding, row.encoding);
        ++expectedCount;
    }
    for (const auto& t : catalogue::enhancements()) {
        SCOPED_TRACE(t.code);
        // A suffix default is a dash and the code in lower case, so QWT gives "-qwt".
        std::string lower = t.code;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const KeyInfo* k = findKey(std::string("FileSuffix") + t.code);
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k->defaultText, "-" + lower);
        EXPECT_EQ(k->encoding, E::text);
        ++expectedCount;
    }
    // The destination folder's default is not fixed text but whatever defaultMusicFolder()
    // resolves from the environment, so it stays out of the table.
    const KeyInfo* folder = findKey("DestinationFolder");
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->encoding, E::text);
    EXPECT_EQ(folder->defaultText, defaultMusicFolder());

    const KeyInfo* list1 = findKey("FilterTypeDefaults_1");
    const KeyInfo* list2 = findKey("FilterTypeDefaults_2");
    ASSERT_TRUE(list1 && list2);
    EXPECT_EQ(list1->encoding, E::list);
    EXPECT_EQ(list2->encoding, E::list);
    // The default lists hold 15 and 22 entries of "1", the same counts as the catalogue's modes
    // and groups.
    EXPECT_EQ(list1->defaultList, std::vector<std::string>(15, "1"));
    EXPECT_EQ(list2->defaultList, std::vector<std::string>(22, "1"));
    // DestinationFolder and the two lists.
    expectedCount += 3;

    EXPECT_EQ(keys().size(), expectedCount);  // no key beyond the table
    // 108 is the 51 table rows, the 54 suffix keys and these 3.
    EXPECT_EQ(keys().size(), 108u);
    EXPECT_EQ(findKey("FileSuffixXX"), nullptr);
    // Lookup is by exact spelling, so "mode" finds nothing although "Mode" exists.
    EXPECT_EQ(findKey("mode"), nullptr);  // keys are case-sensitive
}

// The rows that drive the mirror, the updates, the start-up log and the snapshot: each
// names its own fields, and a log line's conversion fits the field it prints.
TEST(SettingFields, EachRowIsWholeAndNoTwoRowsShareAPlace) {
    // Each key, name and snapshot entry may appear in one row only; the sets catch a second
    // occurrence.
    std::set<std::string> keysSeen, namesSeen;
    std::set<size_t> entriesSeen;
    for (const SettingField& f : settingFields()) {
        SCOPED_TRACE(f.key);
        EXPECT_TRUE(keysSeen.insert(f.key).second) << "key twice";
        EXPECT_TRUE(namesSeen.insert(f.name).second) << "name twice";
        // A mirror variant holding monostate means the row has no mirror field, and updates,
        // snapshot entries and start-up lines all need one.
        const bool mirrored = !std::holds_alternative<std::monostate>(f.mirror);
        if (f.update) {
            EXPECT_TRUE(mirrored) << "an update must reach a mirror field";
            EXPECT_TRUE(std::string(f.update).starts_with("SettingsUpdate") ||
                        std::string(f.update) == "SettingsupdateHiResType");
        }
        // An entry of 0 means the row fills no snapshot entry, since entry 0 is the lock.
        if (f.snapshotEntry != 0) {
            EXPECT_TRUE(mirrored);
            EXPECT_TRUE(entriesSeen.insert(f.snapshotEntry).second)
                << "entry " << f.snapshotEntry << " twice";
            EXPECT_LT(f.snapshotEntry, kSnapshotSize);
            EXPECT_FALSE(std::holds_alternative<std::monostate>(f.record));
            EXPECT_STREQ(snapshotFieldName(f.snapshotEntry), f.recordName);
        }
        // A start-up step of 0 means the row prints no start-up line; the checks below match the
        // line's printf conversions to the type of the mirror field.
        if (f.startupStep == 0) continue;
        ASSERT_TRUE(mirrored);
        const std::string line = f.startupLog;
        const size_t conversions = std::count(line.begin(), line.end(), '%');
        // Booleans print as one unsigned number, as in "Show file extensions: 0".
        if (std::holds_alternative<bool SettingsMirror::*>(f.mirror)) {
            EXPECT_EQ(conversions, 1u);
            EXPECT_NE(line.find("%u"), std::string::npos);
        } else if (std::holds_alternative<int64_t SettingsMirror::*>(f.mirror)) {
            // An onOff integer prints a word and then the number, as in "Hi-Res: Off (2)", so its
            // line has two conversions in that order.
            if (f.startupValue == StartupValue::onOff) {
                EXPECT_EQ(conversions, 2u);
                EXPECT_NE(line.find("%s (%lu)"), std::string::npos);
            } else {
                EXPECT_EQ(conversions, 1u);
                EXPECT_NE(line.find("%lu"), std::string::npos);
            }
        } else {
            // Any other mirror type prints through one conversion that is none of the unsigned,
            // long or string forms, as in the "2.000 dB" of the clip threshold line.
            EXPECT_EQ(conversions, 1u);
            EXPECT_EQ(line.find("%u"), std::string::npos);
            EXPECT_EQ(line.find("%l"), std::string::npos);
            EXPECT_EQ(line.find("%s"), std::string::npos);
        }
    }
    // The snapshot's other entries come from the window's selection and its references.
    for (size_t i = 1; i < kSnapshotSize; ++i) EXPECT_STRNE(snapshotFieldName(i), "") << "entry " << i;
    // Entry 0 is the lock and eight entries (1 to 6, 13 and 14) come from the selection and the
    // two references, so the mirror rows fill kSnapshotSize minus 9.
    EXPECT_EQ(entriesSeen.size(), kSnapshotSize - 1 - 8);
}

// Two fields are moved off their defaults so the lines show the mirror is what gets printed:
// clipManagement 4 prints as "4", and hiResType 2 as "Off (2)" while the default ditherType 1
// prints as "On (1)".
TEST(SettingFields, StartupLinesFollowTheStepsOfTheReading) {
    SettingsMirror m;
    m.hiResType = 2;
    m.clipManagement = 4;
    const std::vector<std::string> lines = startupLogLines(m);
    // The index checks pin the order of the groups of lines as well as their text.
    ASSERT_EQ(lines.size(), 45u);
    EXPECT_EQ(lines.front(), "<Info>  Show file extensions: 0");
    EXPECT_EQ(lines[2], "<Info>  Clip management: 4");
    EXPECT_EQ(lines[3], "<Info>  Clip threshold: 2.000 dB");
    EXPECT_EQ(lines[8], "<Info>  Hi-Res: Off (2)");
    EXPECT_EQ(lines[9], "<Info>  Dither: On (1)");
    // Phonograph, then wow, then CD-4, then the Ambisonic regime and the loudness group.
    EXPECT_EQ(lines[24], "<Info>  Use Wow Correction: 0");
    EXPECT_EQ(lines[30], "<Info>  Use Cartridge Channel Balance (CD-4): 1");
    EXPECT_EQ(lines[38], "<Info>  Ambisonic UHJ regime: 1");
    EXPECT_EQ(lines.back(), "<Info>  Warn preprocessed file: 1");
}

TEST(SettingsKeys, RegisteredDefaultsAreWhatAFreshStoreReads) {
    // A store answers the empty text for a key it does not hold, which is how the first check sees
    // that nothing is registered yet.
    MemorySettingsStore store;
    EXPECT_EQ(store.value("Mode"), "");  // nothing before registration
    store.registerDefaults();
    for (const auto& k : keys()) {
        SCOPED_TRACE(k.key);
        // List keys are read through list() and the others through value(); each must return the
        // registered default.
        if (k.encoding == E::list) {
            EXPECT_EQ(store.list(k.key), k.defaultList);
        } else {
            EXPECT_EQ(store.value(k.key), k.defaultText);
        }
    }
    store.setValue("Mode", "512");
    EXPECT_EQ(store.value("Mode"), "512");
    store.setList("FilterTypeDefaults_2", {"1", "2"});
    EXPECT_EQ(store.list("FilterTypeDefaults_2"), (std::vector<std::string>{"1", "2"}));
    store.registerDefaults();  // registering again never overwrites a stored value
    EXPECT_EQ(store.value("Mode"), "512");
    // Keys that were never registered read as the empty text and the empty list, not as any
    // default.
    EXPECT_EQ(store.value("NoSuchKey"), "");
    EXPECT_TRUE(store.list("NoSuchKey").empty());
}

TEST(SettingsEncoding, TextsWrittenAndRead) {
    // Booleans are stored as "YES" or "NO", integers in decimal and reals with six decimals; the
    // 2^32 and 2^53 cases show 64-bit values written in full.
    EXPECT_EQ(encodeBool(true), "YES");
    EXPECT_EQ(encodeBool(false), "NO");
    EXPECT_EQ(encodeU32(64), "64");
    EXPECT_EQ(encodeU32(4294967295u), "4294967295");
    EXPECT_EQ(encodeU64(uint64_t{1} << 53), "9007199254740992");
    EXPECT_EQ(encodeU64(uint64_t{1} << 32), "4294967296");
    EXPECT_EQ(encodeReal(2.0), "2.000000");
    EXPECT_EQ(encodeReal(-16.5), "-16.500000");

    for (const char* yes : {"YES"}) EXPECT_TRUE(decodeBool(yes));
    // Only the exact text "YES" is true; other cases, "1", "true", the empty text and a trailing
    // space all read as false.
    for (const char* no : {"NO", "yes", "Yes", "1", "true", "", "YES "}) EXPECT_FALSE(decodeBool(no)) << no;

    // decodeInteger reads a leading signed number and stops at the first other character: "12abc"
    // gives 12, while "abc" and "" give 0.
    EXPECT_EQ(decodeInteger("65536"), 65536);
    EXPECT_EQ(decodeInteger("0"), 0);
    EXPECT_EQ(decodeInteger(""), 0);
    EXPECT_EQ(decodeInteger("abc"), 0);
    EXPECT_EQ(decodeInteger("-3"), -3);
    EXPECT_EQ(decodeInteger("12abc"), 12);
    EXPECT_EQ(decodeU64("9007199254740992"), uint64_t{1} << 53);
    // 0x3FFFFFFFFFFFFF has all 54 type bits set, so the union of every type survives a write and
    // read.
    EXPECT_EQ(decodeU64(encodeU64(0x3FFFFFFFFFFFFF)), 0x3FFFFFFFFFFFFFu);
    EXPECT_EQ(decodeU64(""), 0u);
    EXPECT_DOUBLE_EQ(decodeReal("-16.5"), -16.5);
    // 0.125 is exact in binary, so its six-decimal text "0.125000" reads back to the same double.
    EXPECT_DOUBLE_EQ(decodeReal(encodeReal(0.125)), 0.125);
    EXPECT_DOUBLE_EQ(decodeReal("2.0"), 2.0);
    EXPECT_DOUBLE_EQ(decodeReal(""), 0.0);
}

// Every mirror field as name -> text, so a test can see which fields a change touched.
std::map<std::string, std::string> describe(const SettingsMirror& m) {
    // Doubles print with %.17g so any change of value shows in the text while whole values stay
    // short: -40.0 prints as "-40" and 0.5 as "0.5", the forms the probes expect.
    auto b = [](bool v) { return std::string(v ? "true" : "false"); };
    auto i = [](int64_t v) { return std::to_string(v); };
    auto r = [](double v) { return platform::format("%.17g", v); };
    std::map<std::string, std::string> d = {
        {"clipManagement", i(m.clipManagement)},
        {"clipThreshold", r(m.clipThreshold)},
        {"grooveDistortionTapOff", b(m.grooveDistortionTapOff)},
        {"grooveDistortion", r(m.grooveDistortion)},
        {"grooveNoise", r(m.grooveNoise)},
        {"dolbyTone", r(m.dolbyTone)},
        {"hiResType", i(m.hiResType)},
        {"ditherType", i(m.ditherType)},
        {"phonographRegime", i(m.phonographRegime)},
        {"captureSpeed", i(m.captureSpeed)},
        {"useGainRanging", b(m.useGainRanging)},
        {"useCartridgeBalance", b(m.useCartridgeBalance)},
        {"useDiscEchoRemoval", b(m.useDiscEchoRemoval)},
        {"usePhlux2ResponseCorrection", b(m.usePhlux2ResponseCorrection)},
        {"phonographPopClick", i(m.phonographPopClick)},
        {"useLpDistortionCancel", b(m.useLpDistortionCancel)},
        {"lpDistortionStylusRadius", r(m.lpDistortionStylusRadius)},
        {"phonographScratch", i(m.phonographScratch)},
        {"useKestrelOne", b(m.useKestrelOne)},
        {"useRumbleFilter", b(m.useRumbleFilter)},
        {"useHumRemoval", b(m.useHumRemoval)},
        {"useHumRemovalBassCompensation", b(m.useHumRemovalBassCompensation)},
        {"ambisonicUhjRegime", i(m.ambisonicUhjRegime)},
        {"calculateSrcR128", b(m.calculateSrcR128)},
        {"calculateDstR128", b(m.calculateDstR128)},
        {"dstBwfMetadata", b(m.dstBwfMetadata)},
        {"adjustDstR128", b(m.adjustDstR128)},
        {"adjustDstR128Level", r(m.adjustDstR128Level)},
        {"warnPreprocess", b(m.warnPreprocess)},
        {"useCartridgeBalanceCD4", b(m.useCartridgeBalanceCD4)},
        {"usePhlux2CrosstalkCD4", b(m.usePhlux2CrosstalkCD4)},
        {"popClickCD4", i(m.popClickCD4)},
        {"useKestrelOneCD4", b(m.useKestrelOneCD4)},
        {"useRumbleFilterCD4", b(m.useRumbleFilterCD4)},
        {"useHumRemovalCD4", b(m.useHumRemovalCD4)},
        {"useHumRemovalBassCompensationCD4", b(m.useHumRemovalBassCompensationCD4)},
        {"outputCD4", i(m.outputCD4)},
        {"useWowCorrection", b(m.useWowCorrection)},
        {"rotationalSpeedWow", i(m.rotationalSpeedWow)},
        {"pitchCorrectionWow", i(m.pitchCorrectionWow)},
        {"tonearmSwayWow", r(m.tonearmSwayWow)},
        {"startDiameterWow", r(m.startDiameterWow)},
        {"stopDiameterWow", r(m.stopDiameterWow)},
        {"showFileExt", b(m.showFileExt)},
        {"showFullPath", b(m.showFullPath)},
    };
    // Suffixes go in under "suffix " and the code, so a changed FileSuffixQWT shows as the field
    // "suffix QWT".
    for (const auto& [code, suffix] : m.fileSuffixes) d["suffix " + code] = suffix;
    // A list is joined with a comma after every entry, so {"1", "2"} becomes "1,2," and an empty
    // list the empty text.
    auto list = [](const std::vector<std::string>& l) {
        std::string s;
        for (const auto& v : l) s += v + ",";
        return s;
    };
    d["filterDefaults_1"] = list(m.filterDefaults_1);
    d["filterDefaults_2"] = list(m.filterDefaults_2);
    return d;
}

std::map<std::string, std::pair<std::string, std::string>> changes(
    const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
    std::map<std::string, std::pair<std::string, std::string>> out;
    for (const auto& [k, v] : b) {
        auto it = a.find(k);
        if (it == a.end() || it->second != v) out[k] = {it == a.end() ? "<none>" : it->second, v};
    }
    for (const auto& [k, v] : a) {
        if (!b.count(k)) out[k] = {v, "<none>"};
    }
    return out;
}

// For failure messages: names the alphabetically first changed field, or says that none changed.
std::string firstKey(const std::map<std::string, std::pair<std::string, std::string>>& diff) {
    return diff.empty() ? "no field changed" : "first change: " + diff.begin()->first;
}

// Each probe sets one stored key on a freshly registered store and requires readMirror to change
// exactly one field, the named one, so a key wired to the wrong field or to two fields fails.
TEST(SettingsMirror, EachKeyReachesItsOwnField) {
    MemorySettingsStore fresh;
    fresh.registerDefaults();
    const SettingsMirror defaults = readMirror(fresh);
    // The registered defaults and the mirror's own initial values agree.
    {
        // A default-constructed mirror must equal one read from the registered defaults once lists
        // and suffixes are set aside, so the mirror's initial values cannot drift from the key
        // table.
        auto diff = changes(describe(SettingsMirror{}), describe(defaults));
        diff.erase("filterDefaults_1");  // the lists and suffixes start empty in a bare mirror
        diff.erase("filterDefaults_2");
        std::erase_if(diff, [](const auto& e) { return e.first.starts_with("suffix "); });
        EXPECT_TRUE(diff.empty()) << firstKey(diff);
    }
    // Reading fills one suffix per catalogue type, 54 in all, and both default lists at their
    // registered lengths.
    EXPECT_EQ(defaults.fileSuffixes.size(), 54u);
    EXPECT_EQ(defaults.fileSuffixes.at("QWT"), "-qwt");
    EXPECT_EQ(defaults.filterDefaults_1.size(), 15u);
    EXPECT_EQ(defaults.filterDefaults_2.size(), 22u);

    struct Probe {
        const char* key;
        const char* stored;
        const char* field;
        const char* expected;
    };
    // Stored texts are written as encodeReal would write them and each expected text is in
    // describe()'s form; the last probe shows an empty stored suffix is read as empty, not
    // replaced by its default "-ko".
    const Probe probes[] = {
        {"ClipManagement", "4", "clipManagement", "4"},
        {"ClipThreshold", "0.500000", "clipThreshold", "0.5"},
        {"GrooveDistortionTapOff", "YES", "grooveDistortionTapOff", "true"},
        {"GrooveDistortion", "3.250000", "grooveDistortion", "3.25"},
        {"GrooveNoise", "-40.000000", "grooveNoise", "-40"},
        {"DolbyTone", "-12.000000", "dolbyTone", "-12"},
        {"HiResType", "2", "hiResType", "2"},
        {"DitherType", "2", "ditherType", "2"},
        {"PhonographRegime", "4", "phonographRegime", "4"},
        {"CaptureSpeed", "8", "captureSpeed", "8"},
        {"UseGainRanging", "NO", "useGainRanging", "false"},
        {"UseCartridgeBalance", "NO", "useCartridgeBalance", "false"},
        {"UseDiscEchoRemoval", "NO", "useDiscEchoRemoval", "false"},
        {"UsePhlux2ResponseCorrection", "YES", "usePhlux2ResponseCorrection", "true"},
        {"PhonographPopClick", "3", "phonographPopClick", "3"},
        {"UseLpDistortionCancel", "NO", "useLpDistortionCancel", "false"},
        {"LpDistortionStylusRadius", "12.500000", "lpDistortionStylusRadius", "12.5"},
        {"PhonographScratch", "4", "phonographScratch", "4"},
        {"UseKestrelOne", "NO", "useKestrelOne", "false"},
        {"UseRumbleFilter", "NO", "useRumbleFilter", "false"},
        {"UseHumRemoval", "YES", "useHumRemoval", "true"},
        {"UseHumRemovalBassCompensation", "YES", "useHumRemovalBassCompensation", "true"},
        {"AmbisonicUhjRegime", "2", "ambisonicUhjRegime", "2"},
        {"CalculateSrcR128", "YES", "calculateSrcR128", "true"},
        {"CalculateDstR128", "YES", "calculateDstR128", "true"},
        {"DstBwfMetadata", "YES", "dstBwfMetadata", "true"},
        {"AdjustDstR128", "YES", "adjustDstR128", "true"},
        {"AdjustDstR128Level", "-23.000000", "adjustDstR128Level", "-23"},
        {"WarnPreprocess", "NO", "warnPreprocess", "false"},
        {"UseCartridgeBalanceCD4", "NO", "useCartridgeBalanceCD4", "false"},
        {"UsePhlux2CrosstalkCD4", "YES", "usePhlux2CrosstalkCD4", "true"},
        {"PopClickCD4", "5", "popClickCD4", "5"},
        {"UseKestrelOneCD4", "NO", "useKestrelOneCD4", "false"},
        {"UseRumbleFilterCD4", "NO", "useRumbleFilterCD4", "false"},
        {"UseHumRemovalCD4", "YES", "useHumRemovalCD4", "true"},
        {"UseHumRemovalBassCompensationCD4", "YES", "useHumRemovalBassCompensationCD4", "true"},
        {"OutputCD4", "2", "outputCD4", "2"},
        {"UseWowCorrection", "YES", "useWowCorrection", "true"},
        {"RotationalSpeedWow", "2", "rotationalSpeedWow", "2"},
        {"PitchCorrectionWow", "2", "pitchCorrectionWow", "2"},
        {"TonearmSwayWow", "0.750000", "tonearmSwayWow", "0.75"},
        {"StartDiameterWow", "2.000000", "startDiameterWow", "2"},
        {"StopDiameterWow", "3.000000", "stopDiameterWow", "3"},
        {"ShowFileExt", "YES", "showFileExt", "true"},
        {"ShowFullPath", "YES", "showFullPath", "true"},
        {"FileSuffixQWT", "-tsym", "suffix QWT", "-tsym"},
        {"FileSuffixKO", "", "suffix KO", ""},
    };
    // Every probe is compared with the defaults' description, so a probe value must differ from
    // its default to show up as a change.
    const auto base = describe(defaults);
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.key);
        MemorySettingsStore store;
        store.registerDefaults();
        store.setValue(p.key, p.stored);
        const auto diff = changes(base, describe(readMirror(store)));
        ASSERT_EQ(diff.size(), 1u) << firstKey(diff);
        EXPECT_EQ(diff.begin()->first, p.field);
        EXPECT_EQ(diff.begin()->second.second, p.expected);
    }

    MemorySettingsStore store;
    store.registerDefaults();
    // A stored list is read as it stands: five entries are kept as five although the default has
    // 22.
    store.setList("FilterTypeDefaults_2", {"1", "4096", "1", "1", "1"});
    const SettingsMirror m = readMirror(store);
    EXPECT_EQ(m.filterDefaults_2, (std::vector<std::string>{"1", "4096", "1", "1", "1"}));
}

// Every job record field a snapshot fills, as name -> text.
std::map<std::string, std::string> describe(const AudioFile& j) {
    // Pointers print with %p, so the controller and window references compare by address.
    auto b = [](bool v) { return std::string(v ? "true" : "false"); };
    auto i = [](int64_t v) { return std::to_string(v); };
    auto u = [](uint64_t v) { return std::to_string(v); };
    auto r = [](double v) { return platform::format("%.17g", v); };
    auto p = [](const void* v) { return platform::format("%p", v); };
    return {
        {"destinationPath", j.destinationPath},
        {"destinationPathFollows", b(j.destinationPathFollows)},
        {"destinationFileSuffix", j.destinationFileSuffix},
        {"filterType_1", u(j.filterType_1)},
        {"filterType_2", u(j.filterType_2)},
        {"outputFormatType", i(j.outputFormatType)},
        {"clipThreshold", r(j.clipThreshold)},
        {"grooveDistortionTapOff", b(j.grooveDistortionTapOff)},
        {"grooveDistortion", r(j.grooveDistortion)},
        {"grooveNoise", r(j.grooveNoise)},
        {"dolbyTone", r(j.dolbyTone)},
        {"ambisonicUhjRegime", i(j.ambisonicUhjRegime)},
        {"settingsController", p(j.settingsController)},
        {"mainWindow", p(j.mainWindow)},
        {"hiResType", i(j.hiResType)},
        {"ditherType", i(j.ditherType)},
        {"phonographRegime", i(j.phonographRegime)},
        {"captureSpeed", i(j.captureSpeed)},
        {"useGainRanging", b(j.useGainRanging)},
        {"useCartridgeBalance", b(j.useCartridgeBalance)},
        {"useDiscEchoRemoval", b(j.useDiscEchoRemoval)},
        {"usePhlux2ResponseCorrection", b(j.usePhlux2ResponseCorrection)},
        {"phonographPopClick", i(j.phonographPopClick)},
        {"useLpDistortionCancel", b(j.useLpDistortionCancel)},
        {"lpDistortionStylusRadius", r(j.lpDistortionStylusRadius)},
        {"phonographScratch", i(j.phonographScratch)},
        {"useKestrelOne", b(j.useKestrelOne)},
        {"useRumbleFilter", b(j.useRumbleFilter)},
        {"useHumFilter", b(j.useHumFilter)},
        {"useHumFilterBassCompensation", b(j.useHumFilterBassCompensation)},
        {"calculateSrcR128", b(j.calculateSrcR128)},
        {"calculateDstR128", b(j.calculateDstR128)},
        {"dstBwfMetadata", b(j.dstBwfMetadata)},
        {"adjustDstR128", b(j.adjustDstR128)},
        {"adjustDstR128Level", r(j.adjustDstR128Level)},
        {"warnPreprocess", b(j.warnPreprocess)},
        {"useCartridgeBalanceCD4", b(j.useCartridgeBalanceCD4)},
        {"usePhlux2CrosstalkCD4", b(j.usePhlux2CrosstalkCD4)},
        {"popClickCD4", i(j.popClickCD4)},
        {"useKestrelOneCD4", b(j.useKestrelOneCD4)},
        {"useRumbleFilterCD4", b(j.useRumbleFilterCD4)},
        {"useHumFilterCD4", b(j.useHumFilterCD4)},
        {"useHumFilterBassCompensationCD4", b(j.useHumFilterBassCompensationCD4)},
        {"outputCD4", i(j.outputCD4)},
        {"useWowCorrection", b(j.useWowCorrection)},
        {"rotationalSpeedWow", i(j.rotationalSpeedWow)},
        {"pitchCorrectionWow", i(j.pitchCorrectionWow)},
        {"tonearmSwayWow", r(j.tonearmSwayWow)},
        {"startDiameterWow", r(j.startDiameterWow)},
        {"stopDiameterWow", r(j.stopDiameterWow)},
    };
}

// The inputs of a snapshot: the mirror, the window's selection and the two references.
struct SnapshotInputs {
    // Starts as a default mirror; each row of the snapshot test changes one input.
    SettingsMirror mirror;
    Selection selection;
    // The references start null; the test points them at its own statics to see them passed
    // through.
    const void* controller = nullptr;
    const void* window = nullptr;

    // A non-empty destination keeps the path from resolving to the Desktop folder through HOME, as
    // an empty one does in the last test.
    SnapshotInputs() {
        selection.destinationText = "/srv/out";
        selection.suffix_1 = "-no";
        selection.suffix_2 = "-no";
    }
    // Makes a snapshot under lock, applies it to a new job and describes that job, so only the
    // snapshot's effect on a fresh record is compared.
    std::map<std::string, std::string> jobFields(std::mutex& lock) const {
        const Snapshot s = makeSnapshot(lock, mirror, selection, controller, window);
        AudioFile job("/x/a.wav", false, false);
        applySnapshot(job, s);
        return describe(job);
    }
};

TEST(SettingsSnapshot, EntriesFillTheirFieldsInTheFixedOrder) {
    // Each row names a snapshot entry, the job field it must fill, and a change to the inputs that
    // must alter that field alone.
    struct Row {
        size_t entry;
        const char* field;
        std::function<void(SnapshotInputs&)> change;
        const char* expected;  // the field's new value as text
    };
    // Statics give the reference rows stable addresses to compare against; their values are never
    // read.
    static const int controller = 0, window = 0;
    const std::string controllerText = platform::format("%p", static_cast<const void*>(&controller));
    const std::string windowText = platform::format("%p", static_cast<const void*>(&window));
    // Rows 4 and 5 use values above 32 bits, 2^32 and 2^53, so narrowing a type would show; rows
    // 29, 30, 42 and 43 check that the mirror's hum removal fields land in the job's useHumFilter
    // fields.
    const Row rows[] = {
        {1, "destinationPath", [](auto& in) { in.selection.destinationText = "/media/usb"; }, "/media/usb"},
        {2, "destinationPathFollows", [](auto& in) { in.selection.destinationOption = 2; }, "false"},
        {3, "destinationFileSuffix", [](auto& in) { in.selection.suffix_1 = "-riaa"; }, "-riaa"},
        {4, "filterType_1", [](auto& in) { in.selection.filterType_1 = uint64_t{1} << 32; }, "4294967296"},
        {5, "filterType_2",
         [](auto& in) {
             // A set Enhancement 2 makes the job suffix join both suffixes, as the next test
             // shows; clearing suffix_2 keeps that join equal to suffix_1's "-no" so only
             // filterType_2 changes.
             in.selection.filterType_2 = uint64_t{1} << 53;
             in.selection.suffix_2.clear();
         },
         "9007199254740992"},
        {6, "outputFormatType", [](auto& in) { in.selection.outputFormatType = 8192; }, "8192"},
        {7, "clipThreshold", [](auto& in) { in.mirror.clipThreshold = 0.25; }, "0.25"},
        {8, "grooveDistortionTapOff", [](auto& in) { in.mirror.grooveDistortionTapOff = true; }, "true"},
        {9, "grooveDistortion", [](auto& in) { in.mirror.grooveDistortion = 4.5; }, "4.5"},
        {10, "grooveNoise", [](auto& in) { in.mirror.grooveNoise = -61; }, "-61"},
        {11, "dolbyTone", [](auto& in) { in.mirror.dolbyTone = -9; }, "-9"},
        {12, "ambisonicUhjRegime", [](auto& in) { in.mirror.ambisonicUhjRegime = 3; }, "3"},
        {13, "settingsController", [](auto& in) { in.controller = &controller; }, controllerText.c_str()},
        {14, "mainWindow", [](auto& in) { in.window = &window; }, windowText.c_str()},
        {15, "hiResType", [](auto& in) { in.mirror.hiResType = 2; }, "2"},
        {16, "ditherType", [](auto& in) { in.mirror.ditherType = 2; }, "2"},
        {17, "phonographRegime", [](auto& in) { in.mirror.phonographRegime = 3; }, "3"},
        {18, "captureSpeed", [](auto& in) { in.mirror.captureSpeed = 16; }, "16"},
        {19, "useGainRanging", [](auto& in) { in.mirror.useGainRanging = false; }, "false"},
        {20, "useCartridgeBalance", [](auto& in) { in.mirror.useCartridgeBalance = false; }, "false"},
        {21, "useDiscEchoRemoval", [](auto& in) { in.mirror.useDiscEchoRemoval = false; }, "false"},
        {22, "usePhlux2ResponseCorrection", [](auto& in) { in.mirror.usePhlux2ResponseCorrection = true; },
         "true"},
        {23, "phonographPopClick", [](auto& in) { in.mirror.phonographPopClick = 4; }, "4"},
        {24, "useLpDistortionCancel", [](auto& in) { in.mirror.useLpDistortionCancel = false; }, "false"},
        {25, "lpDistortionStylusRadius", [](auto& in) { in.mirror.lpDistortionStylusRadius = 7.5; }, "7.5"},
        {26, "phonographScratch", [](auto& in) { in.mirror.phonographScratch = 3; }, "3"},
        {27, "useKestrelOne", [](auto& in) { in.mirror.useKestrelOne = false; }, "false"},
        {28, "useRumbleFilter", [](auto& in) { in.mirror.useRumbleFilter = false; }, "false"},
        {29, "useHumFilter", [](auto& in) { in.mirror.useHumRemoval = true; }, "true"},
        {30, "useHumFilterBassCompensation", [](auto& in) { in.mirror.useHumRemovalBassCompensation = true; },
         "true"},
        {31, "calculateSrcR128", [](auto& in) { in.mirror.calculateSrcR128 = true; }, "true"},
        {32, "calculateDstR128", [](auto& in) { in.mirror.calculateDstR128 = true; }, "true"},
        {33, "dstBwfMetadata", [](auto& in) { in.mirror.dstBwfMetadata = true; }, "true"},
        {34, "adjustDstR128", [](auto& in) { in.mirror.adjustDstR128 = true; }, "true"},
        {35, "adjustDstR128Level", [](auto& in) { in.mirror.adjustDstR128Level = -23; }, "-23"},
        {36, "warnPreprocess", [](auto& in) { in.mirror.warnPreprocess = false; }, "false"},
        {37, "useCartridgeBalanceCD4", [](auto& in) { in.mirror.useCartridgeBalanceCD4 = false; }, "false"},
        {38, "usePhlux2CrosstalkCD4", [](auto& in) { in.mirror.usePhlux2CrosstalkCD4 = true; }, "true"},
        {39, "popClickCD4", [](auto& in) { in.mirror.popClickCD4 = 5; }, "5"},
        {40, "useKestrelOneCD4", [](auto& in) { in.mirror.useKestrelOneCD4 = false; }, "false"},
        {41, "useRumbleFilterCD4", [](auto& in) { in.mirror.useRumbleFilterCD4 = false; }, "false"},
        {42, "useHumFilterCD4", [](auto& in) { in.mirror.useHumRemovalCD4 = true; }, "true"},
        {43, "useHumFilterBassCompensationCD4",
         [](auto& in) { in.mirror.useHumRemovalBassCompensationCD4 = true; }, "true"},
        {44, "outputCD4", [](auto& in) { in.mirror.outputCD4 = 2; }, "2"},
        {45, "useWowCorrection", [](auto& in) { in.mirror.useWowCorrection = true; }, "true"},
        {46, "rotationalSpeedWow", [](auto& in) { in.mirror.rotationalSpeedWow = 2; }, "2"},
        {47, "pitchCorrectionWow", [](auto& in) { in.mirror.pitchCorrectionWow = 2; }, "2"},
        {48, "tonearmSwayWow", [](auto& in) { in.mirror.tonearmSwayWow = 0.5; }, "0.5"},
        {49, "startDiameterWow", [](auto& in) { in.mirror.startDiameterWow = 11.5; }, "11.5"},
        {50, "stopDiameterWow", [](auto& in) { in.mirror.stopDiameterWow = 4.75; }, "4.75"},
    };
    // Every entry but 0, the lock, has a row.
    ASSERT_EQ(std::size(rows), kSnapshotSize - 1);
    std::mutex lock;
    // The unchanged inputs give the base description each row is compared with.
    const SnapshotInputs plain;
    const auto base = plain.jobFields(lock);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.field);
        // The entry's published name must be the job field the row expects it to fill.
        EXPECT_STREQ(snapshotFieldName(row.entry), row.field);
        SnapshotInputs in;
        row.change(in);
        const auto diff = changes(base, in.jobFields(lock));
        ASSERT_EQ(diff.size(), 1u) << firstKey(diff);
        EXPECT_EQ(diff.begin()->first, row.field);
        EXPECT_EQ(diff.begin()->second.second, row.expected);
    }
    // One past the last entry names nothing.
    EXPECT_STREQ(snapshotFieldName(kSnapshotSize), "");

    // Entry 0 is the pass's lock itself.
    const Snapshot s = makeSnapshot(lock, plain.mirror, plain.selection);
    {
        // While the snapshot's lock is held the caller's mutex cannot be taken, so the snapshot
        // holds that mutex itself and not a copy; once released it can be taken and released
        // again.
        std::lock_guard guard(s.lock());
        EXPECT_FALSE(lock.try_lock());
    }
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
}

// A None Enhancement 2 leaves its suffix out even when suffix_2 is set, giving "-qw"; a real
// Enhancement 2 appends its suffix after Enhancement 1's, giving "-pa1-cs40".
TEST(SettingsSnapshot, SuffixIsEnhancement1sAloneUnlessEnhancement2IsSet) {
    std::mutex lock;
    Selection sel;
    sel.destinationText = "/srv/out";
    sel.filterType_1 = catalogue::kTypeQW;
    sel.filterType_2 = catalogue::kTypeNO;
    sel.suffix_1 = "-qw";
    sel.suffix_2 = "-no";
    AudioFile job("/x/a.wav", false, false);
    applySnapshot(job, makeSnapshot(lock, SettingsMirror{}, sel));
    EXPECT_EQ(job.destinationFileSuffix, "-qw");

    sel.filterType_1 = catalogue::kTypePA1;
    sel.filterType_2 = catalogue::kTypeCS40;
    sel.suffix_1 = "-pa1";
    sel.suffix_2 = "-cs40";
    // The same job is snapshotted again; the second application replaces the first one's suffix
    // and types.
    applySnapshot(job, makeSnapshot(lock, SettingsMirror{}, sel));
    EXPECT_EQ(job.destinationFileSuffix, "-pa1-cs40");
    EXPECT_EQ(job.filterType_2, catalogue::kTypeCS40);
}

// Sets or unsets environment variables for one test and puts them back.
class ScopedEnv {
  public:
    // Saves a variable's value only the first time it is set here, so several sets of one name
    // still restore what it held before the test; a null value unsets it.
    void set(const char* name, const char* value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
            // nullopt records that the variable was unset, so the destructor unsets it rather than
            // setting it empty.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// HOME points at an empty temporary directory and the XDG variables are unset, so with no
// user-dirs file the desktop is HOME/Desktop and the music folder HOME/Music.
TEST(SettingsSnapshot, EmptyDestinationBecomesTheDesktopFolder) {
    test::TempDir dir;
    ScopedEnv env;
    env.set("HOME", dir.path().c_str());
    // With XDG_CONFIG_HOME unset the user-dirs file is looked for under HOME/.config, where the
    // test later writes it.
    env.set("XDG_CONFIG_HOME", nullptr);
    env.set("XDG_DESKTOP_DIR", nullptr);
    env.set("XDG_MUSIC_DIR", nullptr);
    std::mutex lock;
    Selection sel;
    // An empty destination is what makes the snapshot fall back to the desktop folder.
    sel.destinationText = "";
    AudioFile job("/x/a.wav", false, false);
    applySnapshot(job, makeSnapshot(lock, SettingsMirror{}, sel));
    EXPECT_EQ(job.destinationPath, dir.path() + "/Desktop");
    EXPECT_EQ(defaultMusicFolder(), dir.path() + "/Music");

    // Folders moved or localised by xdg-user-dirs.
    std::filesystem::create_directories(dir.path() + "/.config");
    {
        // Closing the file at the end of this scope flushes it before the next snapshot reads it.
        std::ofstream f(dir.path() + "/.config/user-dirs.dirs");
        f << "# written by xdg-user-dirs-update\n"
             "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
             "XDG_MUSIC_DIR=\"/data/Musik/\"\n"
             "XDG_VIDEOS_DIR=\"relative/is/invalid\"\n";
    }
    applySnapshot(job, makeSnapshot(lock, SettingsMirror{}, sel));
    // $HOME in the file expands to the temporary HOME.
    EXPECT_EQ(job.destinationPath, dir.path() + "/Schreibtisch");
    // "/data/Musik/" comes back without its trailing slash.
    EXPECT_EQ(defaultMusicFolder(), "/data/Musik");
    EXPECT_EQ(defaultDesktopFolder(), dir.path() + "/Schreibtisch");

    // An XDG_DESKTOP_DIR variable takes precedence over the user-dirs file.
    env.set("XDG_DESKTOP_DIR", "/env/desk");
    EXPECT_EQ(defaultDesktopFolder(), "/env/desk");

    // A chosen destination is taken as it is.
    sel.destinationText = "/srv/out";
    // A non-empty destination is passed through unchanged.
    applySnapshot(job, makeSnapshot(lock, SettingsMirror{}, sel));
    EXPECT_EQ(job.destinationPath, "/srv/out");
}

}  // namespace
}  // namespace quiramo
