// Malformed and unusual files of every readable kind, each taken through the real passes:
// the analysis, and the conversion when the analysis accepts the file. Each must end with
// its error text on the row and no output file, or convert; none may crash, hang, assert
// or read out of bounds (the suite runs under the address sanitizer in CI).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/AnalysisDriver.h"
#include "engine/ProcessingDriver.h"
#include "record/AudioFile.h"
#include "core/Buffer.h"
#include "record/Settings.h"
#include "formats/Bytes.h"
#include "platform/Host.h"
#include "tests/engine/FileFixtures.h"
#include "tests/support/AiffBuilder.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/WavBuilder.h"

namespace quiramo {
namespace {

using test::AiffBuilder;
using test::Bytes;
using test::flacFile;
using test::folderEntries;
using test::pcm;
using test::readFile;
using test::WavBuilder;

// A sanitizer build on a busy machine converts a short file in well under a second.
constexpr auto kPassLimit = std::chrono::seconds(120);

// 44.1 kHz as the ten COMM bytes, with the sign bit set.
AiffBuilder::Rate negativeRate() {
    // Setting the top bit of byte 0 flips only the sign of the 80-bit extended float, leaving the
    // exponent and mantissa of 44100 as they were, so the reader has to look at the sign to refuse
    // it; the AIFF table expects "Unsupported frame rate." here.
    AiffBuilder::Rate r = AiffBuilder::rate44100();
    r[0] |= 0x80;
    return r;
}

// A rate whose exponent is all ones: infinity or NaN as an extended float.
AiffBuilder::Rate hugeRate() {
    // Byte 0 at 0x7F clears the sign and fills the exponent's upper seven bits, and byte 1 at 0xFF
    // fills the lower eight; the eight mantissa bytes stay those of 44100.
    AiffBuilder::Rate r = AiffBuilder::rate44100();
    r[0] = 0x7F;
    r[1] = 0xFF;
    return r;
}

// How a file is expected to end.
enum class Ends {
    analysisError,    // the analysis shows the error text; nothing is converted
    conversionError,  // the analysis accepts it; the conversion ends with the error text
    converts,         // a complete output file
};

// One row of a table: the bytes written to disk under fileName, how both passes must end, and for
// the two errors the state text, which is compared exactly, trailing space included.
struct Case {
    std::string name;
    std::string fileName;  // the extension picks the reader
    Bytes bytes;
    Ends ends;
    std::string text;  // the row's state text for the two errors
};

// All WAV rows. stereo16 is 1000 frames × 2 channels × 2 bytes = 4000 bytes of samples shared by
// many rows, and `good` is a minimal valid file whose prefixes make the cut cases.
std::vector<Case> wavCases() {
    const Bytes stereo16 = pcm(1000, 2, 2);
    WavBuilder manyChunks;
    manyChunks.pcm(2, 44100, 16);
    // Bodies of 0, 1 and 2 bytes in turn, so the chunk walk meets empty chunks and odd-sized ones
    // among a thousand.
    for (int i = 0; i < 1000; ++i) manyChunks.chunk("junk", Bytes(static_cast<size_t>(i % 3), 'j'));
    manyChunks.data(stereo16);
    const Bytes good = WavBuilder().pcm(2, 44100, 16).data(stereo16).bytes();
    Bytes oddData = pcm(250, 2, 2);
    oddData.push_back(0);  // 1001 bytes: 250 frames and one stray byte

    // Rows run in this order through check. Each fileName must be unique within the table, because
    // check creates "out-" plus that name with mkdir and asserts that it succeeds.
    return {
        {"empty file", "empty.wav", {}, Ends::analysisError, "Invalid file header. "},
        {"RIFF header cut at 8 bytes", "h8.wav", Bytes(good.begin(), good.begin() + 8), Ends::analysisError,
         "Invalid file header. "},
        {"header and nothing else", "h12.wav", Bytes(good.begin(), good.begin() + 12), Ends::analysisError,
         "Invalid file header. "},
        {"cut inside fmt", "cutfmt.wav", Bytes(good.begin(), good.begin() + 26), Ends::analysisError,
         "Invalid file header. "},
        // A recorder that stopped dead, and one that streamed: the samples there are are read.
        {"cut inside the data chunk", "cutdata.wav", Bytes(good.begin(), good.begin() + 1000), Ends::converts,
         ""},
        {"data size overrunning the file", "overrun.wav",
         WavBuilder().pcm(2, 44100, 16).chunk("data", stereo16, true, 0xFFFFFFF0).bytes(), Ends::converts,
         ""},
        {"zero channels", "ch0.wav", WavBuilder().pcm(0, 44100, 16).data(stereo16).bytes(),
         Ends::analysisError, "Invalid file header. "},
        {"zero bits", "bits0.wav", WavBuilder().pcm(2, 44100, 0).data(stereo16).bytes(), Ends::analysisError,
         "Invalid file header. "},
        {"no data chunk", "nodata.wav", WavBuilder().pcm(2, 44100, 16).bytes(), Ends::analysisError,
         "Invalid file header. "},
        {"no fmt chunk", "nofmt.wav", WavBuilder().data(stereo16).bytes(), Ends::analysisError,
         "Invalid file header. "},
        {"two data chunks", "twodata.wav",
         WavBuilder().pcm(2, 44100, 16).data(stereo16).data(stereo16).bytes(), Ends::analysisError,
         "Invalid file header. "},
        {"two bext chunks", "twobext.wav",
         WavBuilder()
             .pcm(2, 44100, 16)
             .chunk("bext", Bytes(602, 0))
             .data(stereo16)
             .chunk("bext", Bytes(602, 0))
             .bytes(),
         Ends::analysisError, "Invalid file header. "},
        {"fmt of 20 bytes", "fmt20.wav", WavBuilder().fmt(Bytes(20, 1)).data(stereo16).bytes(),
         Ends::analysisError, "Invalid file header. "},
        {"floating point", "float.wav",
         WavBuilder().fmt(WavBuilder::fmtBody(2, 44100, 32, 3)).data(Bytes(800, 0)).bytes(), Ends::converts,
         ""},
        {"floating point holding NaN", "nan.wav",
         WavBuilder().fmt(WavBuilder::fmtBody(2, 44100, 32, 3)).data(Bytes(800, 0xFF)).bytes(),
         Ends::conversionError, "Invalid audio data. "},
        {"64-bit floating point", "float64.wav",
         WavBuilder().fmt(WavBuilder::fmtBody(2, 44100, 64, 3)).data(Bytes(1600, 0)).bytes(),
         Ends::analysisError, "Unsupported sample bit depth. "},
        {"extensible, not PCM", "extadpcm.wav",
         WavBuilder().fmt(WavBuilder::fmtBody40(2, 44100, 4, 4, 3, 2)).data(Bytes(800, 0)).bytes(),
         Ends::analysisError, "Unsupported compression type. "},
        {"8-bit mono", "mono8.wav", WavBuilder().pcm(1, 44100, 8).data(pcm(1000, 1, 1)).bytes(),
         Ends::analysisError, "Unsupported number of channels. Unsupported sample bit depth. "},
        {"16-bit mono", "mono16.wav", WavBuilder().pcm(1, 44100, 16).data(pcm(1000, 1, 2)).bytes(),
         Ends::analysisError, "Unsupported number of channels. "},
        {"1000 tiny unknown chunks", "many.wav", manyChunks.bytes(), Ends::converts, ""},
        {"data first, odd unknown chunk with its pad byte", "order.wav",
         WavBuilder().data(stereo16).chunk("LIST", Bytes(3, 'x')).pcm(2, 44100, 16).bytes(), Ends::converts,
         ""},
        {"odd data size ending the file without a pad byte", "odd.wav",
         WavBuilder().pcm(2, 44100, 16).chunk("data", oddData, false).bytes(), Ends::converts, ""},
        // The chunk walk needs a byte of body to look at a chunk: an empty data chunk at the
        // very end is not seen at all.
        {"empty data chunk ending the file", "nosamples.wav",
         WavBuilder().pcm(2, 44100, 16).data(Bytes()).bytes(), Ends::analysisError, "Invalid file header. "},
        {"no samples at all", "zeroframes.wav",
         WavBuilder().pcm(2, 44100, 16).data(Bytes()).chunk("LIST", Bytes(4, 'x')).bytes(),
         Ends::conversionError, "Invalid audio data. "},
        {"RIFF size that lies", "riffsize.wav",
         WavBuilder().riffSize(0xFFFFFFFF).pcm(2, 44100, 16).data(stereo16).bytes(), Ends::converts, ""},
        {"extensible 24-bit", "ext24.wav",
         WavBuilder().fmt(WavBuilder::fmtBody40(2, 48000, 24, 24, 3)).data(pcm(1000, 2, 3)).bytes(),
         Ends::converts, ""},
    };
}

// All AIFF rows. The samples are built big-endian, the order AIFF stores them in. The aifc lambda
// makes an AIFC start with FVER and a COMM carrying the given compression type, and each row then
// adds its own SSND and chunks.
std::vector<Case> aiffCases() {
    const auto rate = AiffBuilder::rate44100();
    const Bytes samples = pcm(1000, 2, 2, true);
    const auto aifc = [&](const std::string& compression) {
        return AiffBuilder("AIFC").fver().comm(AiffBuilder::commBodyC(2, 1000, 16, rate, compression));
    };
    AiffBuilder manyChunks("AIFF");
    manyChunks.comm(AiffBuilder::commBody(2, 1000, 16, rate));
    for (int i = 0; i < 1000; ++i) manyChunks.chunk("junk", Bytes(static_cast<size_t>(i % 3), 'j'));
    manyChunks.ssnd(samples);
    // Unlike the WAV table, where a cut data chunk still converts, the AIFF rows expect a file
    // whose SSND holds fewer frames than COMM announces to be refused by the analysis. That covers
    // both the 2000-byte prefix of this file and the short.aif row.
    const Bytes good =
        AiffBuilder("AIFF").comm(AiffBuilder::commBody(2, 1000, 16, rate)).ssnd(samples).bytes();
    Bytes aesd(24, 0);
    aesd[0] = 0x19;  // professional status, 50/15 us emphasis

    // The compression rows separate names refused outright (ulaw) from those accepted (NONE, sowt,
    // fl32). fl32 is accepted only when COMM also says 32 bits; the same type with 16 bits is
    // refused for its bit depth.
    return {
        {"FORM header cut at 10 bytes", "h10.aif", Bytes(good.begin(), good.begin() + 10),
         Ends::analysisError, "Invalid file header. "},
        {"cut inside COMM", "cutcomm.aif", Bytes(good.begin(), good.begin() + 30), Ends::analysisError,
         "Invalid file header. "},
        {"cut inside SSND", "cutssnd.aif", Bytes(good.begin(), good.begin() + 2000), Ends::analysisError,
         "Invalid file header. "},
        {"COMM of 16 bytes", "comm16.aif",
         AiffBuilder("AIFF").chunk("COMM", Bytes(16, 0)).ssnd(samples).bytes(), Ends::analysisError,
         "Invalid file header. "},
        {"AIFF-C COMM without its compression type", "comm18.aiff",
         AiffBuilder("AIFC").fver().comm(AiffBuilder::commBody(2, 1000, 16, rate)).ssnd(samples).bytes(),
         Ends::analysisError, "Invalid file header. "},
        {"zero channels", "ch0.aif",
         AiffBuilder("AIFF").comm(AiffBuilder::commBody(0, 1000, 16, rate)).ssnd(samples).bytes(),
         Ends::analysisError, "Unsupported number of channels. "},
        {"zero bits", "bits0.aif",
         AiffBuilder("AIFF").comm(AiffBuilder::commBody(2, 1000, 0, rate)).ssnd(samples).bytes(),
         Ends::analysisError, "Unsupported sample bit depth. "},
        {"no COMM", "nocomm.aif", AiffBuilder("AIFF").ssnd(samples).bytes(), Ends::analysisError,
         "Invalid file header. "},
        {"no SSND", "nossnd.aif", AiffBuilder("AIFF").comm(AiffBuilder::commBody(2, 1000, 16, rate)).bytes(),
         Ends::analysisError, "Invalid file header. "},
        {"two COMM chunks", "twocomm.aif",
         AiffBuilder("AIFF")
             .comm(AiffBuilder::commBody(2, 1000, 16, rate))
             .comm(AiffBuilder::commBody(2, 1000, 16, rate))
             .ssnd(samples)
             .bytes(),
         Ends::analysisError, "Invalid file header. "},
        {"SSND with fewer frames than COMM", "short.aif",
         AiffBuilder("AIFF").comm(AiffBuilder::commBody(2, 4000, 16, rate)).ssnd(samples).bytes(),
         Ends::analysisError, "Invalid file header. "},
        {"SSND offset past its chunk", "offset.aif",
         AiffBuilder("AIFF")
             .comm(AiffBuilder::commBody(2, 1000, 16, rate))
             .chunk("SSND",
                    [] {
                        // An SSND body of only its 8-byte header: an offset of 0x7FFFFFFF and a
                        // block size of 0, with no sample bytes, so the offset points far past the
                        // end of the chunk and the row expects the header to be refused.
                        Bytes b;
                        bytes::appendU32BE(b, 0x7FFFFFFF);
                        bytes::appendU32BE(b, 0);
                        return b;
                    }())
             .bytes(),
         Ends::analysisError, "Invalid file header. "},
        {"AIFF-C without FVER", "nofver.aiff",
         AiffBuilder("AIFC").comm(AiffBuilder::commBodyC(2, 1000, 16, rate, "NONE")).ssnd(samples).bytes(),
         Ends::analysisError, "Invalid file header. "},
        {"AIFF with FVER", "fver.aif",
         AiffBuilder("AIFF").fver().comm(AiffBuilder::commBody(2, 1000, 16, rate)).ssnd(samples).bytes(),
         Ends::analysisError, "Invalid file header. "},
        {"wrong FVER timestamp", "fvertime.aiff",
         AiffBuilder("AIFC")
             .fver(0x12345678)
             .comm(AiffBuilder::commBodyC(2, 1000, 16, rate, "NONE"))
             .ssnd(samples)
             .bytes(),
         Ends::analysisError, "Invalid file header. "},
        {"FVER of 8 bytes", "fver8.aiff",
         AiffBuilder("AIFC")
             .chunk("FVER", Bytes(8, 0xA2))
             .comm(AiffBuilder::commBodyC(2, 1000, 16, rate, "NONE"))
             .ssnd(samples)
             .bytes(),
         Ends::analysisError, "Invalid file header. "},
        {"compression ulaw", "ulaw.aiff", aifc("ulaw").ssnd(samples).bytes(), Ends::analysisError,
         "Unsupported compression type. "},
        {"negative rate sign", "negrate.aif",
         AiffBuilder("AIFF").comm(AiffBuilder::commBody(2, 1000, 16, negativeRate())).ssnd(samples).bytes(),
         Ends::analysisError, "Unsupported frame rate. "},
        {"rate exponent all ones", "infrate.aif",
         AiffBuilder("AIFF").comm(AiffBuilder::commBody(2, 1000, 16, hugeRate())).ssnd(samples).bytes(),
         Ends::analysisError, "Unsupported frame rate. "},
        {"8-bit mono", "mono8.aif",
         AiffBuilder("AIFF")
             .comm(AiffBuilder::commBody(1, 1000, 8, rate))
             .ssnd(pcm(1000, 1, 1, true))
             .bytes(),
         Ends::analysisError, "Unsupported number of channels. Unsupported sample bit depth. "},
        {"no samples at all", "zeroframes.aif",
         AiffBuilder("AIFF").comm(AiffBuilder::commBody(2, 0, 16, rate)).ssnd({}).bytes(),
         Ends::conversionError, "Invalid audio data. "},
        {"1000 tiny unknown chunks", "many.aif", manyChunks.bytes(), Ends::converts, ""},
        {"sowt with emphasis, an SSND offset and trailing chunks", "sowt.aiff",
         aifc("sowt").chunk("AESD", aesd).ssnd(pcm(1000, 2, 2), 6).chunk("ANNO", Bytes(5, 'a')).bytes(),
         Ends::converts, ""},
        {"NONE", "none.aiff", aifc("NONE").ssnd(samples).bytes(), Ends::converts, ""},
        {"fl32 at 16 bits", "fl32x16.aiff", aifc("fl32").ssnd(samples).bytes(), Ends::analysisError,
         "Unsupported sample bit depth. "},
        {"fl32", "fl32.aiff",
         AiffBuilder("AIFC")
             .fver()
             .comm(AiffBuilder::commBodyC(2, 1000, 32, rate, "fl32"))
             .ssnd(Bytes(8000, 0))
             .bytes(),
         Ends::converts, ""},
    };
}

// FLAC rows are built from files written by the project's own encoder and then patched in place.
// The size check guards the fixed offsets used below (22 to 25, and 300 from the end). If it
// fails, the empty table makes check's ASSERT_FALSE fail too, so the row set never passes unseen.
std::vector<Case> flacCases(const test::TempDir& dir) {
    const Bytes good = flacFile(dir, 2, 16, 20000);
    const Bytes mono8 = flacFile(dir, 1, 8, 2000);
    // A stream with zero frames; the table expects the analysis to accept it and the conversion to
    // end with "Invalid audio data.".
    const Bytes empty = flacFile(dir, 2, 16, 0);
    EXPECT_GT(good.size(), 2000u);
    if (good.size() <= 2000) return {};

    // STREAMINFO follows "fLaC" and its 4-byte block header; the low 32 bits of the total
    // sample count sit at bytes 22-25 of the file.
    Bytes doubledTotal = good;
    // 20000 frames become 40000 announced, so the decoder reaches the end of the stream with half
    // the promised samples still missing.
    bytes::writeU32BE(doubledTotal.data() + 22, bytes::readU32BE(good.data() + 22) * 2);
    Bytes unknownTotal = good;
    // The FLAC total sample count is 36 bits wide. Its top four bits are the low nibble of byte
    // 21, whose high nibble holds the low bits of bits-per-sample, hence the 0xF0 mask. With both
    // parts cleared the total is 0, which FLAC defines as unknown, and the row expects the file to
    // convert.
    bytes::writeU32BE(unknownTotal.data() + 22, 0);
    unknownTotal[21] &= 0xF0;
    // Four thousand million frames announced in twenty kilobytes.
    Bytes impossibleTotal = good;
    // 4294967295 frames of stereo come to gigabytes even at 16 bits, far above the 256 MiB limit
    // set in SetUp, so a buffer sized from this header alone would not fit.
    bytes::writeU32BE(impossibleTotal.data() + 22, 0xFFFFFFFF);
    Bytes damagedFrame = good;
    // Flipping bits 300 bytes before the end lands well past the metadata at the start, inside the
    // encoded frames, which the decoder's frame checks must reject during the conversion.
    damagedFrame[good.size() - 300] ^= 0x5A;

    return {
        {"magic only", "magic.flac", Bytes{'f', 'L', 'a', 'C'}, Ends::analysisError, "Cannot open file. "},
        {"cut inside STREAMINFO", "cutinfo.flac", Bytes(good.begin(), good.begin() + 20), Ends::analysisError,
         "Cannot open file. "},
        // The decoder also reports the bytes it skipped looking for a frame.
        {"a WAV file named .flac", "wav.flac", WavBuilder().pcm(2, 44100, 16).data(pcm(100, 2, 2)).bytes(),
         Ends::analysisError, "Cannot open file. Invalid audio data. "},
        {"cut in the middle of a frame", "cutframe.flac",
         Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2 + 7)), Ends::conversionError,
         "Invalid audio data. "},
        {"one byte short", "short.flac", Bytes(good.begin(), good.end() - 1), Ends::conversionError,
         "Invalid audio data. "},
        {"a frame damaged", "damaged.flac", damagedFrame, Ends::conversionError, "Invalid audio data. "},
        {"total samples twice the stream", "total.flac", doubledTotal, Ends::conversionError,
         "Invalid audio data. "},
        {"more frames announced than the file can hold", "impossible.flac", impossibleTotal,
         Ends::conversionError, "Invalid audio data. "},
        {"8-bit mono", "mono8.flac", mono8, Ends::analysisError,
         "Unsupported number of channels. Unsupported sample bit depth. "},
        {"no samples at all", "empty.flac", empty, Ends::conversionError, "Invalid audio data. "},
        {"total samples unknown", "unknown.flac", unknownTotal, Ends::converts, ""},
        {"16-bit stereo", "good.flac", good, Ends::converts, ""},
    };
}

// The result of both passes on one file.
struct Outcome {
    // Kept from the analysis alone; the other fields are read after both passes.
    int analysisError = 0;
    int state = 0;
    std::string stateText;
    // Either "--" when nothing was written, or the full path of the output file.
    std::string destinationText;
};

class MalformedFiles : public ::testing::Test {
  protected:
    // No file of these tables needs more than a few megabytes; a header that makes a pass
    // claim more is a fault even where the machine would grant it.
    void SetUp() override {
        // Installed before any pass runs and removed in TearDown after the limit is cleared, the
        // reverse order.
        platform::setHost(&host_);
        setAllocationLimitForTesting(kAllocationLimit);
    }
    void TearDown() override {
        setAllocationLimitForTesting(0);
        platform::setHost(nullptr);
    }
    // 256 << 20 bytes is 256 MiB.
    static constexpr size_t kAllocationLimit = size_t{256} << 20;

    // Analysis, then the conversion when the analysis found nothing wrong, on a thread of
    // their own so that a hang fails the case by name instead of stopping the run.
    Outcome runPasses(const std::string& path, const std::string& outFolder) {
        // The lambda captures outcome, path and outFolder by reference. That holds only because
        // runPasses either waits for the task or ends the process.
        Outcome outcome;
        // The task sits in a shared_ptr so the detached thread owns it. Its future also carries
        // back anything thrown inside the passes.
        auto passes = std::make_shared<std::packaged_task<void()>>([&] {
            AudioFile job(path, false, false);
            // makeSnapshot takes a mutex along with the settings, and a local one is enough here
            // because no other thread shares these objects.
            std::mutex lock;
            settings::SettingsMirror mirror;  // the defaults: hi-res output on
            settings::Selection selection;
            selection.destinationOption = 2;
            selection.destinationText = outFolder;
            selection.suffix_1 = "-out";
            // Each pass gets a snapshot of its own, made from the same mirror and selection.
            AnalyseFileThread(job, settings::makeSnapshot(lock, mirror, selection));
            outcome.analysisError = job.error;
            // Rows that end in an analysis error therefore never reach ProcessFileThread, and
            // their state stays the one the analysis set.
            if (job.error == 0) ProcessFileThread(job, settings::makeSnapshot(lock, mirror, selection));
            outcome.state = job.state;
            outcome.stateText = job.text(Column::state);
            outcome.destinationText = job.text(Column::destinationName);
        });
        std::future<void> done = passes->get_future();
        // Detached rather than joined, so that a pass that never returns cannot block the test
        // thread past the time limit.
        std::thread([passes] { (*passes)(); }).detach();
        if (done.wait_for(kPassLimit) != std::future_status::ready) {
            // The thread still uses this test's objects: nothing sound is left but to stop.
            std::fprintf(stderr, "%s did not finish within %lld s\n", path.c_str(),
                         static_cast<long long>(kPassLimit.count()));
            std::fflush(nullptr);
            // _Exit skips destructors and atexit handlers, which would tear down dir_ and host_
            // while the stuck thread still uses them. Since it does not flush stdio either, the
            // message is flushed first.
            std::_Exit(1);
        }
        done.get();  // an assertion the file reached fails the case here
        return outcome;
    }

    // For each row: write the bytes, create an empty output folder, run both passes, compare the
    // ending with the row, and finally check that the source is byte for byte unchanged.
    void check(const std::vector<Case>& cases) {
        // An empty table fails here instead of passing with no rows checked.
        ASSERT_FALSE(cases.empty());
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string source = test::writeFile(dir_, c.fileName, c.bytes);
            const std::string out = dir_.file("out-" + c.fileName);
            // The folder is new for each row, so folderEntries sees only what that row's passes
            // wrote.
            ASSERT_EQ(::mkdir(out.c_str(), 0755), 0);

            const Outcome o = runPasses(source, out);
            const std::vector<std::string> written = folderEntries(out);
            switch (c.ends) {
                case Ends::analysisError:
                    EXPECT_NE(o.analysisError, 0);
                    // A file refused by the analysis keeps the analysed state; only a conversion
                    // that fails moves to kStateFailed.
                    EXPECT_EQ(o.state, kStateAnalysed);
                    EXPECT_EQ(o.stateText, c.text);
                    EXPECT_EQ(o.destinationText, "--");
                    EXPECT_TRUE(written.empty());
                    break;
                case Ends::conversionError:
                    EXPECT_EQ(o.analysisError, 0) << o.stateText;
                    EXPECT_EQ(o.state, kStateFailed);
                    EXPECT_EQ(o.stateText, c.text);
                    EXPECT_EQ(o.destinationText, "--");
                    // The streamed message is evaluated only when the expectation fails, that is
                    // when written is not empty, so front() is never called on an empty vector.
                    EXPECT_TRUE(written.empty()) << written.front();
                    break;
                case Ends::converts:
                    EXPECT_EQ(o.analysisError, 0) << o.stateText;
                    EXPECT_EQ(o.state, kStateConverted) << o.stateText;
                    // Only the ending "Complete." is fixed; the text before it is not checked.
                    EXPECT_TRUE(o.stateText.size() >= 9 && o.stateText.ends_with("Complete.")) << o.stateText;
                    ASSERT_EQ(written.size(), 1u);
                    // The single entry in the folder must be the very file the row reports as its
                    // destination.
                    EXPECT_EQ(out + "/" + written[0], o.destinationText);
                    EXPECT_GT(readFile(o.destinationText).size(), 44u);
                    break;
            }
            // Runs for every ending: neither pass may write to its input.
            EXPECT_EQ(readFile(source), c.bytes) << "the source changed";
        }
    }

    // Each TEST_F gets a new fixture, so each table writes into a temporary folder of its own.
    test::TempDir dir_;
    platform::HeadlessHost host_;
};

TEST_F(MalformedFiles, WavFilesEndWithTheirErrorTextOrConvert) {
    check(wavCases());
}

TEST_F(MalformedFiles, AiffFilesEndWithTheirErrorTextOrConvert) {
    check(aiffCases());
}

TEST_F(MalformedFiles, FlacFilesEndWithTheirErrorTextOrConvert) {
    // The FLAC table needs the fixture's folder because flacFile writes, reads back and removes
    // its encoder output there.
    check(flacCases(dir_));
}

}  // namespace
}  // namespace quiramo
