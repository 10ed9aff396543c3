// The window's start-up reading of the settings and its snapshot, without a window.

#include <gtest/gtest.h>
#include <stdlib.h>

#include "app/desktop/Notifications.h"
#include "app/desktop/WindowSettings.h"
#include "record/Catalogue.h"
#include "platform/Log.h"
#include "tests/support/TestEnvironment.h"

namespace quiramo::desktop {
namespace {

namespace cat = catalogue;

// Fixture giving each test a fresh in-memory settings store and a scoped memory log, whose
// captured lines the start-up test checks.
class WindowSettingsTest : public ::testing::Test {
  protected:
    // Defaults are registered before any test stores values, so every key a test leaves alone
    // reads its registered default.
    WindowSettingsTest() { store_.registerDefaults(); }
    settings::MemorySettingsStore store_;
    platform::ScopedMemoryLog log_;
};

TEST_F(WindowSettingsTest, StoredModeMustBeOneOfTheModes) {
    // Pairs of stored mode text and expected mode: the test expects non-numeric or unaccepted
    // values to fall back to 64, while "4" and "16384" are kept as stored.
    const std::pair<const char*, uint32_t> cases[] = {{"1", 64},   {"0", 64}, {"65536", 64},   {"6", 64},
                                                      {"abc", 64}, {"4", 4},  {"16384", 16384}};
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE(stored);
        store_.setValue("Mode", stored);
        // A new WindowSettings is built for each case, so it reads only the value just stored.
        WindowSettings s(store_, cat::kAllTypes);
        s.readUserDefaults("2.1.0");
        EXPECT_EQ(s.rules().getModeType(), expected);
    }
}

TEST_F(WindowSettingsTest, StartupReadsInOrderAndPadsShortLists) {
    store_.setList("FilterTypeDefaults_2", {"1", "1", "1", "1", "1"});
    store_.setValue("GrooveDistortionTapOff", "YES");
    store_.setValue("HiResType", "2");
    WindowSettings s(store_, cat::kAllTypes);
    s.readUserDefaults("2.1.0");

    // Only five entries were stored for list 2 and none for list 1, yet both lists come back with
    // 22 entries.
    EXPECT_EQ(s.rules().filterDefaults_2().size(), 22u);
    EXPECT_EQ(s.rules().filterDefaults_1().size(), 22u);
    // The stored "YES" still leaves the mirror's flag false, as this test expects.
    EXPECT_FALSE(s.mirror().grooveDistortionTapOff);
    // Reading the defaults writes a FirstRun value back into the store.
    EXPECT_FALSE(store_.value("FirstRun").empty());

    const auto lines = log_.lines();
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 8),
              (std::vector<std::string>{
                  "<Info> -------------------------------------------",
                  "<Info> Quiramo v2.1.0",
                  "<Info> -------------------------------------------",
                  "<Info> Reading user defaults...",
                  "<Info>  Mode: Headphones (64)",
                  "<Info>  Enhancement 1: None (1)",
                  "<Info>  Enhancement 2: None (1)",
                  "<Info>  Output format: Unchanged (1)",
              }));
    // Returns the index of the first matching line, or lines.size() when absent, which the
    // assertion below catches.
    auto at = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    // A sample of later lines, which must appear in this order.
    const std::vector<std::string> ordered = {
        "<Info>  Show file extensions: 0",
        "<Info>  Clip threshold: 2.000 dB",
        "<Info>  Groove stylus model distortion tap off: 0",
        "<Info>  Hi-Res: Off (2)",
        "<Info>  Dither: On (1)",
        "<Info>  LP Distortion Cancellation Stylus Radius: 10.0",
        "<Info>  Stop Diameter (Wow!): 120.000000",
        "<Info>  Output (CD-4): 1",
        "<Info>  Adjust loudness level of converted files: -16.5 LUFS",
        "<Info>  Warn preprocessed file: 1",
        "<Info>  Application first run: " + store_.value("FirstRun"),
    };
    // Only neighbouring pairs are compared; since each line must follow the one before it, the
    // whole list is in order.
    for (size_t i = 0; i < ordered.size(); ++i) {
        SCOPED_TRACE(ordered[i]);
        ASSERT_LT(at(ordered[i]), static_cast<long>(lines.size()));
        if (i > 0) {
            EXPECT_LT(at(ordered[i - 1]), at(ordered[i]));
        }
    }
    // The FirstRun line is the last one logged.
    EXPECT_EQ(lines.back(), ordered.back());
}

TEST_F(WindowSettingsTest, SnapshotTakesTheWindowState) {
    quiramo::test::TempDir desktop;
    // With the chosen-folder option on and an empty folder, the snapshot's folder entry is
    // expected to be this temporary desktop path.
    setenv("XDG_DESKTOP_DIR", desktop.path().c_str(), 1);
    WindowSettings s(store_, cat::kAllTypes);
    s.readUserDefaults("2.1.0");
    s.rules().updateMode(16);
    s.rules().updateFilter_1(cat::kTypeQW);
    s.updateDestinationFolderOption(kDestinationChosenFolder, true);
    s.editDestinationFolder("");
    std::mutex lock;

    // Snapshot entries are read by position: 1 is the destination folder, 2 a flag, 3 the filename
    // suffix.
    auto snapshot = s.makeSnapshot(PassTurn(lock), nullptr, nullptr);
    EXPECT_EQ(std::get<std::string>(snapshot.entries[1]), desktop.path());
    EXPECT_FALSE(std::get<bool>(snapshot.entries[2]));
    // The suffix follows the enhancement types: QW alone gives "-qw", and later PA1 with QS gives
    // "-pa1-qs".
    EXPECT_EQ(std::get<std::string>(snapshot.entries[3]), "-qw");

    s.rules().updateMode(2);
    s.rules().updateFilter_1(cat::kTypePA1);
    s.rules().updateFilter_2(cat::kTypeQS);
    snapshot = s.makeSnapshot(PassTurn(lock), nullptr, nullptr);
    EXPECT_EQ(std::get<std::string>(snapshot.entries[3]), "-pa1-qs");
    unsetenv("XDG_DESKTOP_DIR");
}

TEST_F(WindowSettingsTest, PreferencesUpdatesReachStoreMirrorAndNextSnapshot) {
    WindowSettings s(store_, cat::kAllTypes);
    s.readUserDefaults("2.1.0");
    EXPECT_TRUE(s.settingsUpdate(kSettingsUpdateClipManagement, {{"clipManagement", "4"}}));
    EXPECT_TRUE(s.settingsUpdate(kSettingsUpdateClipThreshold, {{"clipThreshold", 3.5}}));
    EXPECT_TRUE(
        s.settingsUpdate(kSettingsUpdatePhonographTab,
                         {{"phonographRegime", 3}, {"useGainRanging", 0}, {"lpDistortionStylusRadius", 12}}));
    // Each update is written through to the store under its own key.
    EXPECT_EQ(store_.value("ClipManagement"), "4");
    // Doubles are stored with six decimals, so 3.5 becomes "3.500000".
    EXPECT_EQ(store_.value("ClipThreshold"), "3.500000");
    EXPECT_EQ(store_.value("PhonographRegime"), "3");
    // A zero flag is stored as "NO".
    EXPECT_EQ(store_.value("UseGainRanging"), "NO");
    EXPECT_EQ(s.mirror().clipManagement, 4);

    // A negative threshold is refused and the previous value stays.
    EXPECT_TRUE(s.settingsUpdate(kSettingsUpdateClipThreshold, {{"clipThreshold", -1}}));
    // The call above still returns true even though the value is refused.
    EXPECT_EQ(store_.value("ClipThreshold"), "3.500000");
    // An unknown update name is rejected with false.
    EXPECT_FALSE(s.settingsUpdate("SettingsUpdateNothing", {}));

    std::mutex lock;
    const auto snapshot = s.makeSnapshot(PassTurn(lock), nullptr, nullptr);
    EXPECT_EQ(std::get<double>(snapshot.entries[7]), 3.5);
    // Entry 7 holds the threshold, 17 the regime, 19 the gain-ranging flag and 25 the stylus
    // radius, whose integer 12 comes back as the double 12.0.
    EXPECT_EQ(std::get<int64_t>(snapshot.entries[17]), 3);
    EXPECT_FALSE(std::get<bool>(snapshot.entries[19]));
    EXPECT_EQ(std::get<double>(snapshot.entries[25]), 12.0);
}

}  // namespace
}  // namespace quiramo::desktop
