// The catalogue checked by the relations its columns must keep with each other, not against
// a second copy of itself: codes and suffixes, the named masks and the columns they gather,
// the prior-conversion numbering, the groups within the modes, and what may follow each
// Enhancement 1 in terms of what the modes offer.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Assert.h"
#include "record/Catalogue.h"

namespace quiramo {
namespace {

using namespace catalogue;

// Records assertion messages instead of throwing, so that the fallback value a function
// returns after an assertion can be checked too.
class RecordedAssertions {
  public:
    RecordedAssertions() : previous_(platform::setAssertionHandler(&record)) { messages().clear(); }
    ~RecordedAssertions() { platform::setAssertionHandler(previous_); }
    static std::vector<std::string>& messages() {
        static std::vector<std::string> m;
        return m;
    }

  private:
    static void record(const char*, int, const std::string& message) { messages().push_back(message); }
    platform::AssertionHandler previous_;
};

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The types named by their codes, e.g. "QW ZS1 BQ".
uint64_t typesOf(const std::string& codes) {
    std::istringstream in(codes);
    uint64_t mask = 0;
    for (std::string code; in >> code;) {
        const Enhancement* e = findEnhancementByCode(code);
        EXPECT_NE(e, nullptr) << code;
        if (e) mask |= e->value();
    }
    return mask;
}

// The union of the types whose column satisfies `pick`.
template <typename Pick>
uint64_t typesWhere(Pick pick) {
    uint64_t mask = 0;
    for (const Enhancement& e : enhancements()) {
        if (pick(e)) mask |= e.value();
    }
    return mask;
}

// Byte-order codes of the format table.
constexpr int kBig = 1, kLittle = 2;

// The modes in value order, 1 to 16384.
std::vector<uint32_t> modeValues() {
    std::vector<uint32_t> values;
    for (uint32_t m = 1; m <= 16384; m <<= 1) values.push_back(m);
    return values;
}

TEST(Catalogue, EachTypeIsItsBitWithAUniqueCodeSuffixAndKey) {
    ASSERT_EQ(enhancements().size(), 54u);
    std::set<std::string> codes, names;
    for (size_t k = 0; k < enhancements().size(); ++k) {
        const Enhancement& e = enhancements()[k];
        SCOPED_TRACE(e.code);
        EXPECT_EQ(static_cast<size_t>(e.k), k) << "listed in value order";
        EXPECT_EQ(e.value(), uint64_t{1} << k);
        EXPECT_EQ(findEnhancement(e.value()), &e);
        EXPECT_STREQ(displayName(e.value()), e.name);
        // Codes are looked up without regard to case, so they must differ in more than case.
        EXPECT_TRUE(codes.insert(lower(e.code)).second) << "code twice";
        EXPECT_TRUE(names.insert(e.name).second) << "display name twice";
        EXPECT_EQ(defaultSuffix(e), "-" + lower(e.code));
        EXPECT_EQ(suffixKey(e), std::string("FileSuffix") + e.code);
        EXPECT_EQ(findEnhancementByCode(lower(e.code)), &e);
        EXPECT_EQ(findEnhancementByCode(e.code), &e);
        EXPECT_TRUE(e.channels == 2 || e.channels == 6);
    }
    EXPECT_EQ(kAllTypes, typesWhere([](const Enhancement&) { return true; }));
    EXPECT_EQ(kTypeNO, 1u);
    EXPECT_STREQ(enhancements()[0].name, "None");
}

TEST(Catalogue, QuernwaldTSymSitsAboveThe32BitRange) {
    const Enhancement* e = findEnhancementByCode("QWT");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->value(), 4294967296u);
    EXPECT_EQ(kTypeQWT, e->value());
    EXPECT_EQ(defaultSuffix(*e), "-qwt");
    EXPECT_EQ(suffixKey(*e), "FileSuffixQWT");
    EXPECT_EQ(e->priorPosition, 49);
    EXPECT_STREQ(nameForPriorPosition(49), "QUERNWALD T-Sym");
}

TEST(Catalogue, LookupsRejectValuesOutsideTheCatalogue) {
    EXPECT_EQ(findEnhancement(0), nullptr);
    EXPECT_EQ(findEnhancement(kTypeQW | kTypeBQ), nullptr);
    EXPECT_EQ(findEnhancement(uint64_t{1} << 54), nullptr);
    EXPECT_EQ(findEnhancement(uint64_t{1} << 63), nullptr);
    EXPECT_STREQ(displayName(uint64_t{1} << 60), "");
    EXPECT_EQ(findEnhancementByCode("Q"), nullptr);
    EXPECT_EQ(findEnhancementByCode("QWTX"), nullptr);
    EXPECT_EQ(findEnhancementByCode(""), nullptr);
    EXPECT_EQ(typeForPriorPosition(54), 0u);
    EXPECT_STREQ(nameForPriorPosition(-1), "");
}

TEST(Catalogue, NamedMasksGatherTheirColumns) {
    EXPECT_EQ(kMultichannelTypes, typesWhere([](const Enhancement& e) { return e.channels == 6; }));
    EXPECT_EQ(kCd4Types, groupMembers(11));
    EXPECT_EQ(kCd4Types, typesOf("CD4 CD4HQ"));
    EXPECT_EQ(kCd4Types & ~kMultichannelTypes, 0u) << "the CD-4 demodulation makes six channels";
    EXPECT_EQ(kPhonographReplayEqTypes, typesWhere([](const Enhancement& e) {
                  return std::string(e.name).starts_with("Phonograph EQ ");
              }));
    // The replay curves are the two phonograph EQ groups; the anti-EQ is not one of them.
    EXPECT_EQ(kPhonographReplayEqTypes, groupMembers(1) | groupMembers(3));
    EXPECT_EQ(kPhonographReplayEqTypes & typesOf("PZ1"), 0u);
}

// Positions are a second numbering of the 54 types; lists print them in position order,
// except that T-Sym (49) follows Twin Quads (6).
TEST(Catalogue, PriorConversionPositionsAreAPermutationPrintedInTheirOrder) {
    std::vector<int> positions;
    for (const Enhancement& e : enhancements()) {
        positions.push_back(e.priorPosition);
        EXPECT_EQ(typeForPriorPosition(e.priorPosition), e.value()) << e.code;
        EXPECT_STREQ(nameForPriorPosition(e.priorPosition), e.name) << e.code;
    }
    std::sort(positions.begin(), positions.end());
    for (int p = 0; p < 54; ++p) EXPECT_EQ(positions[static_cast<size_t>(p)], p) << "each position once";
    EXPECT_EQ(findEnhancement(kTypeNO)->priorPosition, 0);

    std::vector<int> expectedOrder;
    for (int p = 0; p < 54; ++p) {
        if (p == 49) continue;
        expectedOrder.push_back(p);
        if (p == 6) expectedOrder.push_back(49);
    }
    const auto& order = priorConversionPrintOrder();
    EXPECT_EQ(std::vector<int>(order.begin(), order.end()), expectedOrder);
    EXPECT_STREQ(nameForPriorPosition(6), "Twin Quads");

    // The order in full, by name.
    const std::vector<std::string> expected = {"None",
                                               "QUERNWALD",
                                               "QUERNWALD ZS1",
                                               "Bride of QUERNWALD",
                                               "Inner Room",
                                               "Lattice Delta",
                                               "Twin Quads",
                                               "QUERNWALD T-Sym",
                                               "Cantor 51 Surround",
                                               "Cantor 50 Surround",
                                               "Cantor 40 Surround",
                                               "Cantor 20 Headphones",
                                               "Raumformer Loudspeakers",
                                               "Raumformer Headphones",
                                               "QS Quadraphonic",
                                               "SQ Quadraphonic",
                                               "Matrix H Quadraphonic",
                                               "JVC CD-4 Quadraphonic",
                                               "High-Quality CD-4 Quadraphonic",
                                               "Ambisonic UHJ Quadraphonic",
                                               "Phonograph EQ A1 (RIAA)",
                                               "Phonograph EQ A2 (Decca LP)",
                                               "Phonograph EQ A3 (TELDEC/AES)",
                                               "Phonograph EQ B1 (NAB)",
                                               "Phonograph EQ B2 (Columbia LP)",
                                               "Phonograph EQ C (CCIR/Coarse Groove)",
                                               "Phonograph EQ D (Quad 22 all buttons)",
                                               "Phonograph EQ E (500-Flat)",
                                               "Phonograph EQ F (Flat/Acoustic)",
                                               "Phonograph EQ G (European 78s)",
                                               "Phonograph EQ H (American 78s)",
                                               "Phonograph EQ J (Columbia 78s)",
                                               "Phonograph EQ K (Ceramic)",
                                               "Phonograph EQ P1 (Strain-Gauge/Light-Valve Cartridge)",
                                               "Phonograph EQ P2 (DisC Displacement Cartridge)",
                                               "Phonograph EQ P3 (Virtual MM RIAA preamp)",
                                               "Phonograph EQ S (Displacement)",
                                               "Phonograph anti-EQ A1 (RIAA)",
                                               "CD De-emphasis",
                                               "Tape EQ A (15 ips CCIR > NAB)",
                                               "Tape EQ B (15 ips NAB > CCIR)",
                                               "Tape EQ C (7.5 ips CCIR > NAB)",
                                               "Tape EQ D (7.5 ips NAB > CCIR)",
                                               "Veltrane Rumble Filter",
                                               "Kestrel ONE",
                                               "Cassette Noise Reduction",
                                               "Cat 22 Noise Reduction",
                                               "Cinema Surround 5.1",
                                               "Cinema Surround 4.0",
                                               "Groove",
                                               "Hum Removal",
                                               "Hum Removal Bass Compensation",
                                               "Hi-Res",
                                               "Unlimiting"};
    std::vector<std::string> printed;
    for (int p : order) printed.push_back(nameForPriorPosition(p));
    EXPECT_EQ(printed, expected);
}

TEST(Catalogue, ModesOfferTheTypesTheirColumnNames) {
    ASSERT_EQ(modes().size(), 15u);
    uint64_t everyOffered = 0;
    for (uint32_t mode : modeValues()) {
        SCOPED_TRACE(mode);
        const uint64_t fromColumn =
            kTypeNO | typesWhere([mode](const Enhancement& e) { return e.mode == mode; });
        EXPECT_EQ(offeredByMode(mode), fromColumn);
        const Mode* m = findMode(mode);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->value, mode);
        EXPECT_EQ(m->offered, fromColumn);
        EXPECT_EQ(isOfferedMode(mode), mode != 1);
        everyOffered |= fromColumn;
    }
    EXPECT_EQ(offeredByMode(1), kTypeNO);  // the mode that is never offered offers None only
    EXPECT_EQ(everyOffered, kAllTypes);
    EXPECT_STREQ(findMode(2048)->title, "Digital Recovery");
    EXPECT_EQ(findMode(0), nullptr);
    EXPECT_EQ(findMode(32768), nullptr);
    EXPECT_EQ(findMode(3), nullptr);
    EXPECT_FALSE(isOfferedMode(0));
    EXPECT_FALSE(isOfferedMode(6));
    EXPECT_FALSE(isOfferedMode(32768));
    EXPECT_FALSE(isOfferedMode((uint64_t{1} << 32) | 4));
}

TEST(Catalogue, ModePopupListsModeOneThenASeparatorThenTheModes) {
    const std::array<uint32_t, 16> expected = {1,  0,   2,   4,   8,    16384, 16,   32,
                                               64, 128, 256, 512, 1024, 2048,  4096, 8192};
    EXPECT_EQ(modePopupOrder(), expected);
}

// The groups partition the types, each within one mode, and the lookup takes the first
// group in its fixed order that a value touches.
TEST(Catalogue, GroupsPartitionTheTypesWithinTheirModes) {
    const int lookupOrder[kGroupCount] = {0,  1,  2,  3,  4,  21, 5,  6,  8,  9,  7,
                                          10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    uint64_t seen = 0;
    for (int group = 0; group < kGroupCount; ++group) {
        SCOPED_TRACE(group);
        const uint64_t members = groupMembers(group);
        EXPECT_EQ(members, typesWhere([group](const Enhancement& e) { return e.group == group; }));
        ASSERT_NE(members, 0u);
        EXPECT_EQ(seen & members, 0u) << "groups overlap";
        seen |= members;
        // Every member of a group is offered by the same mode (None by all of them).
        std::set<uint32_t> modesOfGroup;
        for (const Enhancement& e : enhancements()) {
            if (members & e.value()) modesOfGroup.insert(e.mode);
        }
        EXPECT_EQ(modesOfGroup.size(), 1u);
        if (group != 0) {
            EXPECT_EQ(members & ~offeredByMode(*modesOfGroup.begin()), 0u);
        }
    }
    EXPECT_EQ(seen, kAllTypes);
    for (const Enhancement& e : enhancements()) EXPECT_EQ(groupOf(e.value()), e.group) << e.code;

    // A value with bits of two groups (never a setting) names the group tested first.
    for (size_t a = 0; a < kGroupCount; ++a) {
        for (size_t b = a + 1; b < kGroupCount; ++b) {
            const uint64_t first = groupMembers(lookupOrder[a]);
            const uint64_t later = groupMembers(lookupOrder[b]);
            EXPECT_EQ(groupOf(first | (later & (~later + 1))), lookupOrder[a])
                << lookupOrder[a] << " vs " << lookupOrder[b];
            EXPECT_EQ(groupOf(later | first), lookupOrder[a]);
        }
    }
}

TEST(Catalogue, AValueInNoGroupOrModeAssertsAndFallsBackToNone) {
    EXPECT_THROW(groupOf(0), platform::AssertionError);
    try {
        groupOf(uint64_t{1} << 54);
        FAIL() << "no assertion";
    } catch (const platform::AssertionError& e) {
        EXPECT_STREQ(e.what(), "Unexpected paramter in groupOf");
    }

    RecordedAssertions recorded;
    EXPECT_EQ(groupOf(0), 0);
    EXPECT_EQ(groupOf(uint64_t{1} << 60), 0);
    EXPECT_EQ(allowedAfter(0), 0x1u);
    EXPECT_EQ(offeredByMode(3), 0x1u);
    EXPECT_EQ(offeredByMode(0), 0x1u);
    const std::vector<std::string> expected = {
        "Unexpected paramter in groupOf", "Unexpected paramter in groupOf",
        "Unexpected paramter in allowedAfter", "Unexpected paramter in offeredByMode",
        "Unexpected paramter in offeredByMode"};
    EXPECT_EQ(RecordedAssertions::messages(), expected);
}

// What may follow an Enhancement 1 is decided by its group and stated in terms of what the
// modes offer: after a phonograph replay curve the crossfeeds, headphone treatments, upmixes
// and matrix and cinema decoders; after the other corrections those but the decoders, plus
// Groove and Unlimiting; after a spatial treatment only Groove and Unlimiting.
TEST(Catalogue, Enhancement2AllowedFollowsTheGroupsAndTheModes) {
    const uint64_t spatial = offeredByMode(16) | offeredByMode(32) | offeredByMode(64) | offeredByMode(128);
    const uint64_t matrixAndCinema = offeredByMode(512) & ~kCd4Types;
    const uint64_t grooveAndUnlimiting = kTypeNO | kTypeGR | kTypeUNL;
    const uint64_t afterCorrection = spatial | grooveAndUnlimiting;
    struct Row {
        std::vector<int> groups;
        uint64_t allowed;
    };
    const Row rows[] = {
        {{0, 2, 11, 19}, kTypeNO},                           // None, the anti-EQ, CD-4, Groove
        {{1, 3}, spatial | matrixAndCinema},                 // phonograph replay curves
        {{4, 21, 14, 16, 17, 18}, afterCorrection},          // CD and tape EQ, Hi-Res, restoration
        {{15}, afterCorrection & ~kTypeUNL},                 // Unlimiting, never twice
        {{5, 6, 7, 8, 9, 10, 12, 13}, grooveAndUnlimiting},  // spatial treatments and decoders
        {{20}, kTypeNO | kTypeGR},                           // Raumformer
    };
    std::set<int> covered;
    uint64_t everAllowed = 0;
    for (const Row& row : rows) {
        for (int group : row.groups) {
            SCOPED_TRACE("group " + std::to_string(group));
            EXPECT_TRUE(covered.insert(group).second);
            for (const Enhancement& e : enhancements()) {
                if (e.group != group) continue;
                const uint64_t allowed = allowedAfter(e.value());
                EXPECT_EQ(allowed, row.allowed) << e.code;
                everAllowed |= allowed;
                EXPECT_NE(allowed & kTypeNO, 0u) << e.code << ": None always follows";
                if (e.value() != kTypeNO) {
                    EXPECT_EQ(allowed & e.value(), 0u) << e.code << " follows itself";
                }
                if (e.channels == 6) {
                    EXPECT_EQ(allowed & kMultichannelTypes, 0u) << e.code << ": six channels into six";
                }
            }
        }
    }
    EXPECT_EQ(covered.size(), static_cast<size_t>(kGroupCount));

    // Never an Enhancement 2: replay EQ (modes 2, 4, 8, 16384), restoration filters (4096),
    // decoders that need the raw source (UHJ, CD-4), the stereo-width pair and Hi-Res.
    const uint64_t never = offeredByMode(2) | offeredByMode(4) | offeredByMode(8) | offeredByMode(16384) |
                           offeredByMode(4096) | offeredByMode(1024) | kCd4Types | offeredByMode(256) |
                           kTypeHR;
    EXPECT_EQ(everAllowed & never, kTypeNO);

    // The cases a user meets.
    EXPECT_EQ(allowedAfter(kTypeGR), kTypeNO);
    EXPECT_NE(allowedAfter(kTypeRH) & kTypeGR, 0u);
    EXPECT_EQ(allowedAfter(kTypeUNL) & kTypeUNL, 0u);
    EXPECT_NE(allowedAfter(kTypeHR) & kTypeUNL, 0u);
    EXPECT_EQ(allowedAfter(kTypePZ1), kTypeNO);
    EXPECT_NE(offeredByMode(2) & kTypePZ1, 0u);
    EXPECT_NE(allowedAfter(kTypePA1) & kTypeCS40, 0u);
}

TEST(Catalogue, OutputFormatsFollowTheirValues) {
    ASSERT_EQ(outputFormats().size(), 14u);
    int all = 0, split = 0;
    for (size_t i = 0; i < outputFormats().size(); ++i) {
        const OutputFormat& f = outputFormats()[i];
        SCOPED_TRACE(f.value);
        EXPECT_EQ(f.value, 1 << i) << "listed in value order";
        EXPECT_EQ(findOutputFormat(f.value), &f);
        EXPECT_EQ(findOutputFormatByName(f.cliName), &f);
        EXPECT_TRUE(isOutputFormat(static_cast<uint64_t>(f.value)));
        all |= f.value;
        if (f.value == 1) {
            // Unchanged takes everything from the source.
            EXPECT_EQ(f.extension, nullptr);
            EXPECT_EQ(f.typeText, nullptr);
            EXPECT_EQ(f.headerOrder, 0);
            EXPECT_EQ(f.dataOrder, 0);
            continue;
        }
        ASSERT_NE(f.extension, nullptr);
        ASSERT_NE(f.typeText, nullptr);
        if (f.channelsWritten == 0) continue;
        // The split outputs are WAV files of the six-channel layout L, R, C, LFE, sL, sR:
        // first the three pairs, then the six single channels, each from the next channel on.
        split |= f.value;
        EXPECT_STREQ(f.extension, "wav");
        EXPECT_EQ(f.headerOrder, kLittle);
        EXPECT_EQ(f.dataOrder, kLittle);
        EXPECT_STREQ(f.typeText, f.title);
        const unsigned index = f.value < 256 ? static_cast<unsigned>(i - 5) : static_cast<unsigned>(i - 8);
        EXPECT_EQ(f.channelsWritten, f.value < 256 ? 2u : 1u);
        EXPECT_EQ(f.firstChannel, index * f.channelsWritten);
        EXPECT_LE(f.firstChannel + f.channelsWritten, 6u);
    }
    EXPECT_EQ(all, kAllOutputFormats);
    EXPECT_EQ(split, kSplitOutputFormats);
    EXPECT_EQ(findOutputFormat(0), nullptr);
    EXPECT_EQ(findOutputFormat(3), nullptr);
    EXPECT_EQ(findOutputFormat(16384), nullptr);
    EXPECT_FALSE(isOutputFormat(3));
    EXPECT_FALSE(isOutputFormat((uint64_t{1} << 32) | 2));

    // The four file types, and the source types that share their numbers.
    struct FileType {
        int value;
        const char* extension;
        const char* text;
        int headerOrder, dataOrder;
    };
    const FileType types[] = {
        {kFileWAV, "wav", "WAV audio", kLittle, kLittle},
        {kFileAIFF, "aif", "AIFF audio", kBig, kBig},
        {kFileAIFC, "aiff", "AIFF-C audio", kBig, kLittle},
        {kFileFLAC, "flac", "FLAC audio", kLittle, kLittle},
    };
    for (const FileType& t : types) {
        const OutputFormat* f = findOutputFormat(t.value);
        ASSERT_NE(f, nullptr);
        EXPECT_STREQ(f->extension, t.extension);
        EXPECT_STREQ(fileTypeText(t.value), t.text);
        EXPECT_EQ(f->headerOrder, t.headerOrder);
        EXPECT_EQ(f->dataOrder, t.dataOrder);
        EXPECT_EQ(f->channelsWritten, 0u);
    }
    EXPECT_STREQ(fileTypeText(0), "");
    EXPECT_STREQ(fileTypeText(1), "");
}

}  // namespace
}  // namespace quiramo
