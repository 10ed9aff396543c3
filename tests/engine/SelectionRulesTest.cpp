// The popup cascade over the whole catalogue and the suffix rules, without a window: the
// rules are given every type as available.

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/SelectionRules.h"
#include "record/Catalogue.h"
#include "platform/Log.h"
#include "tests/support/TestEnvironment.h"

namespace quiramo {
namespace {

namespace cat = catalogue;

// Formats a type mask or mode as decimal text. That is the form in which the store and the
// remembered-default lists hold them, so comparisons with store_.value() and with list slots are
// exact string matches.
std::string u64(uint64_t v) {
    return std::to_string(v);
}

// Holds an in-memory settings store, a log captured in memory, and the rules under test, built
// over that store with every catalogue type available. Members are constructed in declaration
// order, so store_ and log_ exist before rules_ receives store_, and they are destroyed after it.
class SelectionRulesTest : public ::testing::Test {
  protected:
    // Rebuilds the start-up sequence in order. It registers the defaults, then selects the mode.
    // Next it loads both remembered lists from the store, then validates the mode, enhancement 1
    // and output-format popups, each seeing what the one before settled.
    SelectionRulesTest() : rules_(store_, cat::kAllTypes) {
        store_.registerDefaults();
        // What the start-up reading leaves: mode 64 with every remembered choice None.
        rules_.selectMode(64);
        rules_.setFilterDefaults(store_.list("FilterTypeDefaults_1"), store_.list("FilterTypeDefaults_2"));
        rules_.validateModePopup();
        rules_.validateFilterPopup_1();
        rules_.validateOutputFormatPopups();
        // The set-up lines are dropped, so each test compares only the lines its own calls
        // produce.
        log_.clear();
    }

    // Keeps only the lines whose text starts with the warning tag. Because rfind starts at
    // position 0, a tag appearing later in a line is not counted.
    std::vector<std::string> warnings() const {
        std::vector<std::string> out;
        for (const auto& l : log_.lines()) {
            if (l.rfind("<WARNING>", 0) == 0) out.push_back(l);
        }
        return out;
    }

    settings::MemorySettingsStore store_;
    platform::ScopedMemoryLog log_;
    SelectionRules rules_;
};

// From the start-up state, both enhancements are None and the output format is 1, which the log at
// the split-format test names Unchanged. Mode 64 offers only None, IR and CN20 as enhancement 1.
TEST_F(SelectionRulesTest, FirstStartIsHeadphonesWithNothingSelected) {
    EXPECT_EQ(rules_.getModeType(), 64u);
    EXPECT_EQ(rules_.getFilterType_1(), cat::kTypeNO);
    EXPECT_EQ(rules_.getFilterType_2(), cat::kTypeNO);
    EXPECT_EQ(rules_.getOutputFormatType(), 1);
    EXPECT_FALSE(rules_.modeRowShown(1));
    EXPECT_EQ(rules_.offeredTypes_1(), cat::kTypeNO | cat::kTypeIR | cat::kTypeCN20);
}

// Slot 3 of each remembered list is planted before the mode change. The expected log then fixes
// the cascade order: the mode first, then the enhancement 1 remembered for it, then the
// enhancement 2 remembered for the group. Each choice is also written to the store.
TEST_F(SelectionRulesTest, ModeChangeRunsTheCascadeInOrder) {
    auto d1 = rules_.filterDefaults_1();
    auto d2 = rules_.filterDefaults_2();
    d1[3] = u64(cat::kTypePH);  // row 3 of the mode popup: historical replay EQ
    d2[3] = u64(cat::kTypeMH);  // group 3: the other phonograph EQs
    rules_.setFilterDefaults(d1, d2);

    rules_.updateMode(4);
    EXPECT_EQ(log_.lines(), (std::vector<std::string>{
                                "<Info> Mode changed: Historical Replay EQ (4)",
                                "<Info> Enhancement 1 changed: Phonograph EQ H (American 78s) (549755813888)",
                                "<Info> Enhancement 2 changed: Matrix H Quadraphonic (70368744177664)",
                            }));
    EXPECT_EQ(store_.value("Mode"), "4");
    EXPECT_EQ(store_.value("FilterType_1"), u64(cat::kTypePH));
    EXPECT_EQ(store_.value("FilterType_2"), u64(cat::kTypeMH));
    // Quadraphonic H as enhancement 2 is enough on its own to make the split output formats
    // available.
    EXPECT_TRUE(rules_.splitFormatsOffered());
}

// Choosing PH in mode 4 writes it into slot 3 of the stored FilterTypeDefaults_1. Mode 16 still
// has None from start-up, and returning to mode 4 restores PH without any warning.
TEST_F(SelectionRulesTest, EnhancementOneIsRememberedPerMode) {
    rules_.updateMode(4);
    rules_.updateFilter_1(cat::kTypePH);
    rules_.updateMode(16);
    EXPECT_EQ(rules_.getFilterType_1(), cat::kTypeNO);
    rules_.updateMode(4);
    EXPECT_EQ(rules_.getFilterType_1(), cat::kTypePH);
    EXPECT_EQ(store_.list("FilterTypeDefaults_1").at(3), u64(cat::kTypePH));
    EXPECT_TRUE(warnings().empty());
}

// PA1 alone leaves the split formats unavailable, and adding CS40 as enhancement 2 makes them
// available. Removing CS40 then makes format 64 unsupported, so the rules warn, fall back to 1 and
// store "1". The warning comes between the two change lines.
TEST_F(SelectionRulesTest, ChannelSplitFormatsFollowTheEnhancements) {
    rules_.updateMode(2);
    rules_.updateFilter_1(cat::kTypePA1);
    EXPECT_FALSE(rules_.splitFormatsOffered());
    rules_.updateFilter_2(cat::kTypeCS40);
    EXPECT_TRUE(rules_.splitFormatsOffered());
    rules_.updateOutputFormatType(64);  // WAV C+LFE
    log_.clear();

    rules_.updateFilter_2(cat::kTypeNO);
    EXPECT_EQ(rules_.getOutputFormatType(), 1);
    EXPECT_EQ(store_.value("OutputFormatType"), "1");
    EXPECT_EQ(log_.lines(),
              (std::vector<std::string>{
                  "<Info> Enhancement 2 changed: None (1)",
                  "<WARNING> WAV C+LFE is not supported with this enhancement. Changing to Unchanged",
                  "<Info> Output format changed: Unchanged (1)",
              }));
}

// Slot 11 remembers Groove, but CD-4 as enhancement 1 allows nothing after it. The cascade
// therefore warns, picks None, and overwrites slot 11 with "1", the text None is stored as.
TEST_F(SelectionRulesTest, UnsupportedRememberedEnhancementTwoFallsBackToNone) {
    auto d2 = rules_.filterDefaults_2();
    d2[11] = u64(cat::kTypeGR);  // group 11: the CD-4 types, which allow nothing after them
    rules_.setFilterDefaults(rules_.filterDefaults_1(), d2);
    rules_.updateMode(512);
    log_.clear();

    rules_.updateFilter_1(cat::kTypeCD4);
    EXPECT_EQ(rules_.getFilterType_2(), cat::kTypeNO);
    EXPECT_EQ(
        warnings(),
        (std::vector<std::string>{"<WARNING> Groove is not supported downstream of JVC CD-4 Quadraphonic"}));
    EXPECT_EQ(store_.list("FilterTypeDefaults_2").at(11), "1");
}

// Every case runs on the same fixture, so choices remembered by one case stay in the store for the
// next. Each case starts with updateMode and checks the expected result both through
// allowedTypes_2 and through the value the cascade settles on.
TEST_F(SelectionRulesTest, EnhancementTwoIsAllowedAfterEnhancementOneByTheTable) {
    struct Case {
        uint32_t mode;
        uint64_t type1, type2;
        bool allowed;
    } cases[] = {
        {8192, cat::kTypeGR, cat::kTypeGR, false},    // Groove leaves only None
        {8192, cat::kTypeRH, cat::kTypeGR, true},     // Raumformer Headphones allows Groove
        {2048, cat::kTypeUNL, cat::kTypeUNL, false},  // Unlimiting never follows itself
        {2048, cat::kTypeHR, cat::kTypeUNL, true},    // Hi-Res allows it
        {256, cat::kTypeLD, cat::kTypeTQ, false},     // the width types never come second
        {2, cat::kTypePZ1, cat::kTypeQW, false},      // nothing after the anti-EQ
    };
    for (const auto& c : cases) {
        // Attaches the pair of display names to any failure raised inside this iteration.
        SCOPED_TRACE(std::string(cat::displayName(c.type1)) + " then " + cat::displayName(c.type2));
        rules_.updateMode(c.mode);
        rules_.updateFilter_1(c.type1);
        EXPECT_EQ((rules_.allowedTypes_2() & c.type2) != 0, c.allowed);
        rules_.updateFilter_2(c.type2);
        rules_.updateFilter_1(c.type1);  // the cascade re-validates the remembered choice
        EXPECT_EQ(rules_.getFilterType_2(), c.allowed ? c.type2 : cat::kTypeNO);
    }
}

// Enhancement 2 follows the group of enhancement 1, not the mode. PP2 shares group 1 with PA1 and
// keeps QS. Returning to mode 4 restores B1, remembered per mode, and CN51, remembered for group
// 3.
TEST_F(SelectionRulesTest, EnhancementTwoIsRememberedPerGroup) {
    rules_.updateMode(4);
    rules_.updateFilter_1(cat::kTypePB1);  // group 3
    rules_.updateFilter_2(cat::kTypeCN51);
    rules_.updateMode(2);
    rules_.updateFilter_1(cat::kTypePA1);  // group 1
    rules_.updateFilter_2(cat::kTypeQS);
    rules_.updateFilter_1(cat::kTypePP2);  // same group: keeps QS
    EXPECT_EQ(rules_.getFilterType_2(), cat::kTypeQS);
    rules_.updateMode(4);  // back to B1: group 3's choice
    EXPECT_EQ(rules_.getFilterType_1(), cat::kTypePB1);
    EXPECT_EQ(rules_.getFilterType_2(), cat::kTypeCN51);
}

// A second SelectionRules over the same store has only HR available. Unlimiting is remembered for
// mode 2048, but it cannot be offered, so enhancement 1 falls back to None with one warning.
TEST_F(SelectionRulesTest, OnlyAvailableTypesAreOffered) {
    SelectionRules rules(store_, cat::kTypeHR);
    auto d1 = rules_.filterDefaults_1();
    d1[13] = u64(cat::kTypeUNL);  // row 13: Digital Recovery
    rules.setFilterDefaults(d1, rules_.filterDefaults_2());
    rules.selectMode(64);
    log_.clear();

    rules.updateMode(2048);
    EXPECT_EQ(rules.offeredTypes_1(), cat::kTypeNO | cat::kTypeHR);
    EXPECT_EQ(rules.getFilterType_1(), cat::kTypeNO);
    EXPECT_EQ(warnings(),
              (std::vector<std::string>{"<WARNING> Unlimiting is not supported with mode Digital Recovery"}));
    rules.updateFilter_1(cat::kTypeHR);
    // With HR as enhancement 1, only None is left for enhancement 2, because no other type is
    // available to these rules.
    EXPECT_EQ(rules.allowedTypes_2(), cat::kTypeNO);
}

// At start-up both enhancements are None. A suffix edit in field 1 is therefore stored under
// FileSuffixNO and shown in field 2 as well.
TEST_F(SelectionRulesTest, SuffixEditsAreStoredAndShownInBothFieldsOfTheSameType) {
    ASSERT_EQ(rules_.getFilterType_1(), rules_.getFilterType_2());
    EXPECT_TRUE(rules_.updateFileSuffix(1, "-clean"));
    EXPECT_EQ(rules_.fileSuffixText(2), "-clean");
    EXPECT_EQ(store_.value("FileSuffixNO"), "-clean");

    // The text "-a/b" is refused with false. Neither the shown text nor the stored value changes.
    EXPECT_FALSE(rules_.updateFileSuffix(2, "-a/b"));
    EXPECT_EQ(rules_.fileSuffixText(2), "-clean");
    EXPECT_EQ(store_.value("FileSuffixNO"), "-clean");

    // An empty suffix is accepted and stored as empty text.
    EXPECT_TRUE(rules_.updateFileSuffix(1, ""));
    EXPECT_EQ(store_.value("FileSuffixNO"), "");
}

// The stored choices, as both front ends read them: a text that is not exactly one value
// of its list is the default, never a value truncated or masked into one.
TEST(StoredSelection, ATextThatIsNoChoiceReadsAsTheDefault) {
    struct Case {
        const char* key;
        const char* stored;
        uint64_t expected;
    };
    // Mode falls back to 64, and the enhancements and output format fall back to 1. Large values
    // are parsed across all 64 bits, so the cases above 2^32 test whole-value matching.
    const Case cases[] = {
        {"Mode", "4", 4},
        {"Mode", "16384", 16384},
        {"Mode", "1", 64},  // offers None only, never offered itself
        {"Mode", "0", 64},
        {"Mode", "6", 64},
        {"Mode", "65536", 64},
        {"Mode", "4294967300", 64},  // 2^32 + 4: no truncation to 4
        {"Mode", "abc", 64},
        {"FilterType_1", "4294967296", uint64_t{1} << 32},
        {"FilterType_1", "9007199254740992", uint64_t{1} << 53},
        {"FilterType_1", "18014398509481984", 1},  // 2^54: beyond the catalogue
        {"FilterType_2", "6", 1},
        {"FilterType_2", "", 1},
        {"OutputFormatType", "8192", 8192},
        {"OutputFormatType", "16384", 1},
        {"OutputFormatType", "3", 1},
        {"OutputFormatType", "4294967298", 1},  // 2^32 + 2 is not format 2
        {"OutputFormatType", "-2", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = \"" + c.stored + "\"");
        // Each case gets a fresh store with defaults registered and only its one key overwritten,
        // so no case sees another's value.
        settings::MemorySettingsStore store;
        store.registerDefaults();
        store.setValue(c.key, c.stored);
        const std::string key = c.key;
        // The key picks the reader. The output format result is widened to 64 bits so that all
        // three readers compare against the same expected type.
        const uint64_t got = key == "Mode" ? selection::storedMode(store)
                             : key == "OutputFormatType"
                                 ? static_cast<uint64_t>(selection::storedOutputFormat(store))
                                 : selection::storedEnhancement(store, c.key);
        EXPECT_EQ(got, c.expected);
    }
}

TEST(StoredSelection, SplitOutputsNeedASixChannelEnhancementOnEitherSide) {
    // Format 1 with None on both sides and format 16 with HR alone are allowed. Formats 32 and
    // 8192 are refused unless one side holds a type that permits the split outputs, such as QS on
    // side 1 or CN51 on side 2.
    EXPECT_TRUE(selection::outputFormatAllowed(1, cat::kTypeNO, cat::kTypeNO));
    EXPECT_TRUE(selection::outputFormatAllowed(16, cat::kTypeHR, cat::kTypeNO));
    EXPECT_FALSE(selection::outputFormatAllowed(32, cat::kTypeNO, cat::kTypeNO));
    EXPECT_FALSE(selection::outputFormatAllowed(8192, cat::kTypeQW, cat::kTypeGR));
    EXPECT_TRUE(selection::outputFormatAllowed(32, cat::kTypeQS, cat::kTypeNO));
    EXPECT_TRUE(selection::outputFormatAllowed(1024, cat::kTypePA1, cat::kTypeCN51));
    // Only the types that are there are allowed: None always is.
    EXPECT_EQ(selection::allowedAsEnhancement2(cat::kTypePA1, cat::kTypeNO | cat::kTypeHR), cat::kTypeNO);
    // With every type available, mode 2048 offers None, Unlimiting and Hi-Res. This is the set
    // that shrinks to None and Hi-Res when only Hi-Res is available.
    EXPECT_EQ(selection::offeredAsEnhancement1(2048, cat::kAllTypes),
              cat::kTypeNO | cat::kTypeUNL | cat::kTypeHR);
}

}  // namespace
}  // namespace quiramo
