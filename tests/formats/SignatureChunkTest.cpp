/*
 * Tests for the QUER signature chunk. CreateMetadataChunk writes it, DecodeMetadataChunk reads
 * both its field layouts, and GetMetadataChunkVersion picks the layout from the version text.
 * conversionTimeText formats the stored time, and MetadataWarning turns the stored types into
 * warning bits, log lines and host dialogs. Each test checks the job's error and warning fields
 * and the lines caught by a ScopedMemoryLog. A headless host is installed around each
 * MetadataWarning call and removed afterwards, so no later test sees it.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "record/AudioFile.h"
#include "record/Catalogue.h"
#include "formats/Bytes.h"
#include "formats/SignatureChunk.h"
#include "platform/Host.h"
#include "platform/Log.h"
#include "tests/support/ImageParts.h"

namespace quiramo {
namespace {

using catalogue::bit;
using test::textAt;

// A chunk as an earlier version wrote it: w-byte enhancement fields.
std::vector<uint8_t> oldChunk(const std::string& version, size_t w, uint64_t type1, uint64_t type2) {
    const std::vector<uint8_t> body = test::signatureBody(type1, type2, version, w);
    std::vector<uint8_t> c;
    bytes::appendText(c, "QUER");
    // The size field counts a 16-byte version, two w-byte enhancement fields and the 26-byte time:
    // w = 4 gives 50, w = 8 gives 58.
    bytes::appendU32LE(c, static_cast<uint32_t>(16 + 2 * w + 26));
    c.insert(c.end(), body.begin(), body.end());
    return c;
}

// Only the size field follows the chosen byte order: the two type fields are read big-endian in
// both passes.
TEST(SignatureChunk, LayoutIn66BytesInEitherByteOrder) {
    for (int order : {kLittleEndian, kBigEndian}) {
        SCOPED_TRACE(order);
        AudioFile job("/a/b.wav", false, false);
        job.filterType_1 = catalogue::kTypeQW;
        job.filterType_2 = catalogue::kTypeHR;
        job.dstEndianessValues = order;
        // The sentinel byte checks that the chunk is appended after existing content rather than
        // overwriting it, so the size must grow by exactly 1 + kSignatureChunkSize.
        std::vector<uint8_t> out = {0xEE};  // appended after what is there
        const std::time_t before = std::time(nullptr);
        CreateMetadataChunk(job, out);
        ASSERT_EQ(out.size(), 1 + kSignatureChunkSize);
        out.erase(out.begin());

        EXPECT_EQ(textAt(out, 0, 4), "QUER");
        // 58 is the 66-byte chunk less its 8-byte ID and size header, written in the order the job
        // asks for.
        const uint8_t le[4] = {58, 0, 0, 0}, be[4] = {0, 0, 0, 58};
        EXPECT_EQ(textAt(out, 4, 4),
                  std::string(reinterpret_cast<const char*>(order == kBigEndian ? be : le), 4));
        EXPECT_EQ(textAt(out, 8, 16), "v2.1.0          ");
        // kTypeQW is stored as 2 in the first 8-byte type field, right after the 16-byte padded
        // version text.
        EXPECT_EQ(bytes::readU64BE(out.data() + 24), uint64_t{2});
        // kTypeHR is stored as 1 << 37 in the second type field, which ends at byte 40 where the
        // time text begins.
        EXPECT_EQ(bytes::readU64BE(out.data() + 32), uint64_t{1} << 37);
        const std::string time = textAt(out, 40, 26);
        // The time written is the time of writing, padded with one blank to 26 bytes.
        EXPECT_EQ(time.back(), ' ') << time;
        // Times taken before and after the write bracket a possible second boundary, so the text
        // must match one of the two.
        const std::string now = conversionTimeText(before), later = conversionTimeText(std::time(nullptr));
        EXPECT_TRUE(time.starts_with(now) || time.starts_with(later)) << time;
        EXPECT_EQ(job.error, 0);
    }
}

TEST(SignatureChunk, ConversionTimeFormat) {
    const char* saved = getenv("TZ");
    const std::string previous = saved ? saved : "";
    // In a POSIX TZ string a negative offset lies east of UTC, so "XST-1" gives +0100 and "YST5"
    // below gives -0500 for the same instant.
    setenv("TZ", "XST-1", 1);  // one hour east of UTC, no tz database needed
    tzset();
    // 2016-05-04 16:03:22 UTC
    EXPECT_EQ(conversionTimeText(1462377802), "2016-05-04 17:03:22 +0100");
    setenv("TZ", "YST5", 1);
    tzset();
    EXPECT_EQ(conversionTimeText(1462377802), "2016-05-04 11:03:22 -0500");
    // The saved TZ is restored, or removed if it was unset, so later tests keep the process's own
    // zone.
    if (saved) {
        setenv("TZ", previous.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

TEST(SignatureChunk, VersionRule) {
    const struct {
        const char* text;
        int version;
    } cases[] = {
        {"v2.0.13         ", 1},
        {"v2.0.14         ", 2},
        {"v2.1", 2},
        {"v3", 2},
        {"v2.0.9", 1},
        {"v1.9.99", 1},
        {"V2-0-14", 2},
        {"2.0.13b", 1},
        {"v2..1", 2},
        {"", 1},
        {"v2.0", 1},
        {"v99999999999999999999", 2},
        {"v2.1.0          ", 2},
        {"vvv", 1},
    };
    // The cases show the rule: version texts below v2.0.14 give layout 1, and everything at or
    // above it gives layout 2. Text that does not parse as such, including the empty string, "vvv"
    // and "v2.0", falls to 1. "V2-0-14" and "v2..1" still give 2.
    for (const auto& c : cases) EXPECT_EQ(GetMetadataChunkVersion(c.text), c.version) << c.text;
    // The version this build writes must select layout 2, so a freshly written chunk decodes with
    // the layout it was written in.
    EXPECT_EQ(GetMetadataChunkVersion(shortVersionString()), 2);
}

TEST(SignatureChunk, DecodeOfBothLayouts) {
    struct Case {
        const char* name;
        std::vector<uint8_t> chunk;
        uint64_t warning_1, warning_2;
        int error;
        const char* line;
    };
    // Layout 1 maps Enhancement 1 value 1 to bit 0 and value 2 to bit 1. The Groove bit 48 comes
    // from Enhancement 2 value 4 under v2.0.9 but from value 2 under v2.0.13. Layout 2 maps bit(6)
    // to warning bit 4 and bit(37) to bit 52. Values outside the table, or a 4-byte body under a
    // layout-2 version, set kErrorHeader.
    const Case cases[] = {
        {"layout 1, Enhancement 2 value 4 is Groove", oldChunk("v2.0.9", 4, 2, 4), bit(1), bit(48), 0,
         "<Info>  Enhancement 2 type = 4 (hex) 4 (dec)"},
        {"layout 1, Enhancement 2 value 2 is Groove", oldChunk("v2.0.13", 4, 1, 2), bit(0), bit(48), 0,
         nullptr},
        {"layout 1, None", oldChunk("v2.0.13", 4, 1, 1), bit(0), bit(0), 0, nullptr},
        {"layout 1, value 16", oldChunk("v2.0.9", 4, 2, 16), bit(1), 0, kErrorHeader,
         "<ERROR> Unexpected metadata_2 filter index"},
        {"layout 2, Inner Room + Hi-Res", oldChunk("v2.0.14", 8, bit(6), bit(37)), bit(4), bit(52), 0,
         "<Info>  Enhancement 1 type = 40 (hex) 64 (dec)"},
        {"unknown Enhancement 1", oldChunk("v2.1.0", 8, 3, 1), 0, 0, kErrorHeader,
         "<ERROR> Unexpected metadata filter index"},
        {"beyond the catalogue", oldChunk("v2.1.0", 8, bit(54), 1), 0, 0, kErrorHeader,
         "<ERROR> Unexpected metadata filter index"},
        {"layout 1 chunk named as layout 2", oldChunk("v2.0.14", 4, 2, 1), 0, 0, kErrorHeader,
         "<ERROR> Unexpected QUER chunk length: 58"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AudioFile job("/a/b.wav", false, false);
        platform::ScopedMemoryLog log;
        // The final false is the header-only flag, so none of these cases raises an
        // already-processed warning line.
        DecodeMetadataChunk(job, c.chunk.data(), c.chunk.size(), false);
        EXPECT_EQ(job.warning_1, c.warning_1);
        EXPECT_EQ(job.warning_2, c.warning_2);
        EXPECT_EQ(job.error, c.error);
        if (c.line) {
            const auto lines = log.lines();
            EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end()) << c.line;
        }
    }
}

// Round trip: the written QW and HR types come back as warning bits 1 and 52. The Converted line
// repeats the 26 time bytes from the written chunk.
TEST(SignatureChunk, WrittenChunkReadsBackWithItsLogLines) {
    AudioFile writer("/a/b.wav", false, false);
    writer.filterType_1 = catalogue::kTypeQW;
    writer.filterType_2 = catalogue::kTypeHR;
    writer.dstEndianessValues = kLittleEndian;
    std::vector<uint8_t> chunk;
    CreateMetadataChunk(writer, chunk);

    AudioFile reader("/a/b.wav", false, false);
    // warnPreprocess is off so no dialog is asked for. The header-only true passed below still
    // logs the already-processed warning as the last line.
    reader.warnPreprocess = false;
    platform::ScopedMemoryLog log;
    DecodeMetadataChunk(reader, chunk.data(), chunk.size(), true);
    EXPECT_EQ(reader.error, 0);
    EXPECT_EQ(reader.warning_1, bit(1));
    EXPECT_EQ(reader.warning_2, bit(52));
    // The Enhancement 2 value 1 << 37 appears as 2000000000 in hex and 137438953472 in decimal.
    const std::vector<std::string> expected = {
        "<Info>  version = v2.1.0          ",
        "<Info>  Enhancement 1 type = 2 (hex) 2 (dec)",
        "<Info>  Enhancement 2 type = 2000000000 (hex) 137438953472 (dec)",
        "<Info>  Converted: " + textAt(chunk, 40, 26),
        "<WARNING> This file has already been processed with QUERNWALD + Hi-Res",
    };
    EXPECT_EQ(log.lines(), expected);
}

// The dialog goes through the host, only for the analysis pass and only when the user
// wants it; Enhancement 2 alone is no reason to warn.
TEST(SignatureChunk, AlreadyProcessedWarning) {
    struct Case {
        uint64_t type1, type2;
        bool headerOnly, warnPreprocess;
        const char* text;  // of the warning; nullptr: no warning at all
        bool dialog;
    };
    // The cases show that a warning is logged only on a header-only pass with Enhancement 1 not
    // None. The dialog is shown only when warnPreprocess is also set. NO + GR stays silent.
    const Case cases[] = {
        {catalogue::kTypeQW, catalogue::kTypeHR, true, true, "QUERNWALD + Hi-Res", true},
        {catalogue::kTypeQW, catalogue::kTypeHR, true, false, "QUERNWALD + Hi-Res", false},
        {catalogue::kTypeQW, catalogue::kTypeHR, false, true, nullptr, false},
        {catalogue::kTypeNO, catalogue::kTypeGR, true, true, nullptr, false},
        {catalogue::kTypeNO, catalogue::kTypeNO, true, true, nullptr, false},
        {catalogue::kTypeQWT, catalogue::kTypeNO, true, true, "QUERNWALD T-Sym", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.type1 << " " << c.type2 << " " << c.headerOnly << c.warnPreprocess);
        platform::HeadlessHost host;
        // The host is installed before the call and cleared right after it, so its recorded
        // dialogs belong to this case alone.
        platform::setHost(&host);
        AudioFile job("/a/b.wav", false, false);
        job.warnPreprocess = c.warnPreprocess;
        platform::ScopedMemoryLog log;
        MetadataWarning(job, c.type1, c.type2, c.headerOnly, 2);
        platform::setHost(nullptr);

        EXPECT_EQ(job.error, 0);
        std::vector<std::string> logged, shown;
        if (c.text)
            logged.push_back(std::string("<WARNING> This file has already been processed with ") + c.text);
        if (c.dialog)
            shown.push_back(std::string("This source file has already been processed with ") + c.text + ".");
        EXPECT_EQ(log.lines(), logged);
        EXPECT_EQ(host.warningsShown(), shown);
    }
}

TEST(SignatureChunk, BitsAccumulateOverPasses) {
    AudioFile job("/a/b.wav", false, false);
    job.warnPreprocess = false;
    MetadataWarning(job, catalogue::kTypeQW, catalogue::kTypeNO, false, 2);
    // Bits are ORed into the job, never replaced, so the second pass adds Groove's bit 48 to the
    // bit 0 left by None.
    MetadataWarning(job, catalogue::kTypeQW, catalogue::kTypeGR, false, 2);
    EXPECT_EQ(job.warning_1, bit(1));
    EXPECT_EQ(job.warning_2, bit(0) | bit(48));
}

}  // namespace
}  // namespace quiramo
