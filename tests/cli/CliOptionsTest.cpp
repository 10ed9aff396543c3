// The command line's options as a user meets them: what --help says, the plain options and
// the settings they stand for, dry runs, one setting at a time, folders, reasons after the
// result texts, JSON for scripts and where the log goes.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "formats/Bytes.h"
#include "tests/cli/CliFixture.h"
#include "tests/support/ExternalTool.h"
#include "tests/support/WavBuilder.h"
#include "tests/support/WavReading.h"

namespace quiramo::test {
namespace {

namespace fs = std::filesystem;

// Every line of standard output parsed as one JSON object; a line that is not fails the test.
std::vector<QJsonObject> jsonLines(const std::string& out) {
    // Each line from lines() is parsed separately. EXPECT rather than ASSERT records a bad line
    // and still pushes doc.object(), which Qt gives as an empty object for a non-object document,
    // so the vector keeps one entry per line and the callers' size checks still count lines.
    std::vector<QJsonObject> objects;
    for (const auto& line : lines(out)) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError)
            << error.errorString().toStdString() << " in " << line;
        EXPECT_TRUE(doc.isObject()) << line;
        objects.push_back(doc.object());
    }
    return objects;
}

// QJsonValue::toString gives an empty string for a value that is not a string, so a missing key
// compares equal to "" rather than failing here.
std::string str(const QJsonValue& v) {
    return v.toString().toStdString();
}

// toArray of a non-array gives an empty array, so a missing key yields an empty vector; callers
// check emptiness before indexing [0].
std::vector<std::string> strings(const QJsonValue& v) {
    std::vector<std::string> out;
    for (const auto& item : v.toArray()) out.push_back(str(item));
    return out;
}

using CliOptions = CliFixture;

TEST_F(CliOptions, HelpStatesWhatChangesTheOutputByDefault) {
    const CliRun help = run({"--help"});
    // ASSERT, because the searches below mean nothing if --help failed.
    ASSERT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("hi-res on       44.1 and 48 kHz sources are written at 88.2 and 96 kHz"),
              std::string::npos)
        << help.out;
    EXPECT_NE(help.out.find("dither on"), std::string::npos);
    EXPECT_NE(help.out.find("loudness        left as it comes"), std::string::npos);
    EXPECT_NE(help.out.find("--hires on|off"), std::string::npos);
    EXPECT_NE(help.out.find("--dry-run"), std::string::npos);
    // 143 is 128 plus SIGTERM's number 15, the shell's way of reporting a signal and the status
    // the signal tests expect.
    EXPECT_NE(help.out.find("143 SIGTERM"), std::string::npos);

    // It tells the stored settings as they are now.
    ASSERT_EQ(run({"settings", "HiResType", "2"}).status, 0);
    // Each `settings KEY VALUE` call is stored in the test's own settings folder and persists into
    // the next run, which is how -h below sees the changes without any option.
    ASSERT_EQ(run({"settings", "AdjustDstR128", "YES"}).status, 0);
    ASSERT_EQ(run({"settings", "CalculateDstR128", "YES"}).status, 0);
    // -h is checked as a second spelling of --help; the level in the loudness line comes from the
    // stored settings, which the test did not change.
    const CliRun changed = run({"-h"});
    EXPECT_NE(changed.out.find("hi-res off"), std::string::npos) << changed.out;
    EXPECT_NE(changed.out.find("loudness        adjusted to -16.5 LUFS"), std::string::npos) << changed.out;
}

// `convert x.wav` with the defaults gives 88.2 kHz 24 bits; the result line says so.
TEST_F(CliOptions, ResultLinesNameTheOutputParametersThatDiffer) {
    // Half a second at the helper's defaults: 44.1 kHz, 16 bits, peak -6 dB.
    const std::string src = makeWav("song.wav", 0.5);
    fs::create_directories(dir.file("on"));
    fs::create_directories(dir.file("off"));
    const CliRun on = run({"convert", "-o", dir.file("on"), src});
    ASSERT_EQ(on.status, 0) << on.err;
    // The name is the source stem plus the "-no" suffix. The bracket appears because 44100 Hz / 16
    // bits became 88200 Hz / 24 bits.
    EXPECT_EQ(on.out, src + " -> " + dir.file("on/song-no.wav") + ": Complete. [88200 Hz, 24 bits]\n");
    const WavFile onFormat = readWavFile(dir.file("on/song-no.wav"));
    EXPECT_EQ(onFormat.rate, 88200u);
    EXPECT_EQ(onFormat.bits, 24u);

    // With --hires off the output keeps the source's rate and bits, so the result line has no
    // bracket.
    const CliRun off = run({"convert", "--hires", "off", "-o", dir.file("off"), src});
    ASSERT_EQ(off.status, 0) << off.err;
    EXPECT_EQ(off.out, src + " -> " + dir.file("off/song-no.wav") + ": Complete.\n");
    const WavFile offFormat = readWavFile(dir.file("off/song-no.wav"));
    EXPECT_EQ(offFormat.rate, 44100u);
    EXPECT_EQ(offFormat.bits, 16u);
    EXPECT_EQ(offFormat.channels, 2u);
}

TEST_F(CliOptions, PlainOptionsStandForTheirSettings) {
    // 1.5 s at -12 dB peak, long enough for a loudness measurement that the shorter files
    // elsewhere do not allow.
    const std::string src = makeWav("song.wav", 1.5, -12.0);
    // Dither is noise drawn afresh each time: two dithered conversions differ, two without
    // dither are the same to the sample. Hi-Res as Enhancement 1 is what lets dither apply.
    const auto convertTwice = [&](const std::string& dither) {
        std::vector<std::string> images;
        for (int i = 0; i < 2; ++i) {
            // A separate folder per conversion, so both outputs get the same name song-hr.wav and
            // nothing is numbered on a clash.
            const std::string folder = dir.file("dither-" + dither + std::to_string(i));
            fs::create_directories(folder);
            const CliRun r = run({"convert", "-1", "HR", "--dither", dither, "-o", folder, src});
            EXPECT_EQ(r.status, 0) << r.err;
            // Only the data chunk's body is compared, so headers or other chunks cannot make two
            // files differ or match.
            images.push_back(chunkBody(slurp(folder + "/song-hr.wav"), "data"));
        }
        return images;
    };
    const auto dithered = convertTwice("on");
    EXPECT_NE(dithered[0], dithered[1]);
    const auto plain = convertTwice("off");
    EXPECT_EQ(plain[0], plain[1]);
    // Guards against two empty bodies passing the equality check trivially.
    EXPECT_GT(plain[0].size(), 1000u);

    // --loudness measures the converted audio and adjusts it to the target.
    fs::create_directories(dir.file("loud"));
    // --json makes the warnings and the measured metrics readable as fields instead of text.
    const CliRun loud = run({"convert", "--loudness", "-20", "--json", "-o", dir.file("loud"), src});
    ASSERT_EQ(loud.status, 0) << loud.err;
    const auto objects = jsonLines(loud.out);
    ASSERT_EQ(objects.size(), 1u);
    ASSERT_FALSE(strings(objects[0]["warnings"]).empty());
    // The warning text ends in a space, as the tool's texts do when joined into one line.
    EXPECT_EQ(strings(objects[0]["warnings"])[0], "Loudness adjusted to -20.0 LUFS. ");
    const QJsonObject converted = objects[0]["metrics"].toObject()["converted"].toObject();
    // The tool's own measurement of what it wrote, so it must hit the target almost exactly.
    EXPECT_NEAR(converted["loudness"].toObject()["integrated"].toDouble(), -20.0, 1e-9);
    // An independent measurement of the file read back from disk. The wider 0.05 tolerance allows
    // for the written samples' word length.
    const CliRun measured = run({"analyse", "--measure", "--json", dir.file("loud/song-no.wav")});
    const auto again = jsonLines(measured.out);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_NEAR(
        again[0]["metrics"].toObject()["source"].toObject()["loudness"].toObject()["integrated"].toDouble(),
        -20.0, 0.05);

    // Each bad value must be a usage error (status 2), with the given text on standard error.
    struct Bad {
        std::vector<std::string> args;
        const char* says;
    };
    const Bad bad[] = {
        {{"convert", "--hires", "yes", src}, "--hires takes on or off, got 'yes'"},
        {{"convert", "--dither", "", src}, "--dither takes on or off"},
        {{"convert", "--loudness", "loud", src}, "--loudness takes a target in LUFS"},
        {{"convert", "--set", "HiResTyp=2", src}, "unknown settings key 'HiResTyp'; closest: HiResType"},
    };
    for (const auto& b : bad) {
        const CliRun r = run(b.args);
        EXPECT_EQ(r.status, 2) << b.says;
        EXPECT_NE(r.err.find(b.says), std::string::npos) << r.err;
    }
}

TEST_F(CliOptions, DryRunPrintsEachPlanAndWritesNothing) {
    fs::create_directories(dir.file("a"));
    fs::create_directories(dir.file("b"));
    fs::create_directories(dir.file("out"));
    const std::string first = makeWav("a/song.wav", 0.2);
    // The second source is 96 kHz 24 bits, which hi-res leaves as it is, while the first goes from
    // 44.1 kHz to 88.2 kHz. The two plans show different rates.
    const std::string second = makeWav("b/song.wav", 0.2, -6.0, 24, 96000);

    // Both sources are called song.wav and go into one folder, so the second plan must avoid the
    // name the first plan only reserved.
    const CliRun r = run({"convert", "--dry-run", "-f", "flac", "-o", dir.file("out"), first, second});
    ASSERT_EQ(r.status, 0) << r.err;
    // The second plan knows the first has taken its name.
    EXPECT_EQ(r.out, first + " -> " + dir.file("out/song-no.flac") +
                         ": Dry run, nothing written. [FLAC audio, 88200 Hz, 24 bits, 2 channels]\n" +
                         second + " -> " + dir.file("out/song-no-1.flac") +
                         ": Dry run, nothing written. [FLAC audio, 96000 Hz, 24 bits, 2 channels]\n");
    EXPECT_NE(r.err.find("2 planned, 0 failed; nothing written"), std::string::npos) << r.err;
    // An empty output folder and untouched source folders are what prove that nothing was written.
    EXPECT_EQ(folderEntries(dir.file("out")), std::vector<std::string>{});
    EXPECT_EQ(folderEntries(dir.file("a")), std::vector<std::string>{"song.wav"});
    EXPECT_EQ(folderEntries(dir.file("b")), std::vector<std::string>{"song.wav"});
}

TEST_F(CliOptions, SettingsKeyPrintsItsValueAndAnUnknownKeyNamesTheClosest) {
    CliRun r = run({"settings", "HiResType"});
    EXPECT_EQ(r.status, 0);
    // 1 is the stored default, as the `settings` listing in CliTest also shows.
    EXPECT_EQ(r.out, "1\n");
    ASSERT_EQ(run({"settings", "AdjustDstR128Level", "-23"}).status, 0);
    EXPECT_EQ(run({"settings", "AdjustDstR128Level"}).out, "-23\n");
    // A list-valued setting prints as one comma-separated line.
    EXPECT_EQ(run({"settings", "FilterTypeDefaults_1"}).out, "1,1,1,1,1,1,1,1,1,1,1,1,1,1,1\n");

    struct Unknown {
        const char* key;
        const char* closest;
    };
    // The keys include a prefix, a case difference and two misspellings. Each must exit 2, print
    // nothing on standard output and suggest the real key.
    for (const auto& u : {Unknown{"HiRes", "closest: HiResType"}, Unknown{"hiRestype", "closest: HiResType"},
                          Unknown{"ClipTreshold", "closest: ClipThreshold"},
                          Unknown{"AdjustDstR128Levl", "closest: AdjustDstR128Level"}}) {
        r = run({"settings", u.key});
        EXPECT_EQ(r.status, 2) << u.key;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(std::string("unknown settings key '") + u.key + "'; " + u.closest),
                  std::string::npos)
            << r.err;
    }
    // Setting an unknown key, or giving more than one value, is refused with the same usage
    // status.
    EXPECT_EQ(run({"settings", "HiRes", "2"}).status, 2);
    EXPECT_EQ(run({"settings", "HiResType", "2", "3"}).status, 2);
}

TEST_F(CliOptions, FoldersAreSearchedInPathOrderAndMirroredUnderTheOutputFolder) {
    for (const char* folder : {"music/a/deep", "music/.hidden", "music/empty", "out"}) {
        fs::create_directories(dir.file(folder));
    }
    const std::string b = makeWav("music/b.wav", 0.2);
    const std::string x = makeWav("music/a/x.wav", 0.2);
    // The upper-case extension is carried into the output name (y-no.WAV).
    const std::string y = makeWav("music/a/deep/y.WAV", 0.2);
    // A hidden folder, a hidden file and a non-audio file are planted; the expected output below
    // has no line for any of them.
    makeWav("music/.hidden/z.wav", 0.2);
    makeWav("music/a/.half-copied.wav", 0.2);
    std::ofstream(dir.file("music/notes.txt")) << "not audio";
    const std::string single = makeWav("single.wav", 0.2);

    const CliRun r = run({"convert", "--hires", "off", "-o", dir.file("out"), dir.file("music"), single});
    ASSERT_EQ(r.status, 0) << r.err;
    // Folder contents come in path order: a/deep/y.WAV, a/x.wav, b.wav. The command-line file
    // comes after the folder that was given before it.
    EXPECT_EQ(lines(r.out), (std::vector<std::string>{
                                y + " -> " + dir.file("out/a/deep/y-no.WAV") + ": Complete.",
                                x + " -> " + dir.file("out/a/x-no.wav") + ": Complete.",
                                b + " -> " + dir.file("out/b-no.wav") + ": Complete.",
                                single + " -> " + dir.file("out/single-no.wav") + ": Complete.",
                            }));
    // Output paths mirror each file's place relative to the given folder, so out/a/deep is created
    // for y.
    EXPECT_EQ(folderEntries(dir.file("out")), (std::vector<std::string>{"a", "b-no.wav", "single-no.wav"}));
    EXPECT_EQ(folderEntries(dir.file("out/a")), (std::vector<std::string>{"deep", "x-no.wav"}));
    EXPECT_EQ(folderEntries(dir.file("out/a/deep")), std::vector<std::string>{"y-no.WAV"});
    // The summary counts the three folder files plus single.wav.
    EXPECT_NE(r.err.find("4 converted, 0 failed; files written into " + dir.file("out")), std::string::npos)
        << r.err;

    // An empty folder is a failure of its own, and a run that wrote nothing does not say
    // where files went.
    const CliRun empty = run({"convert", "-o", dir.file("out"), dir.file("music/empty")});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.out, dir.file("music/empty") + ": No WAV, AIFF, AIFF-C or FLAC files in this folder.\n");
    // The newline right after "failed" checks that no "files written" clause follows.
    EXPECT_NE(empty.err.find("0 converted, 1 failed\n"), std::string::npos) << empty.err;

    // Without -o, each output lands beside its source.
    const CliRun beside =
        run({"convert", "--hires", "off", "--set", "DestinationFolderOption=1", dir.file("music/a")});
    ASSERT_EQ(beside.status, 0) << beside.err;
    // The file from the nested folder lands in music/a/deep, beside its own source, not in the
    // folder given on the command line.
    EXPECT_TRUE(fs::exists(dir.file("music/a/deep/y-no.WAV")));
    EXPECT_TRUE(fs::exists(dir.file("music/a/x-no.wav")));
    EXPECT_NE(beside.err.find("files written beside their sources"), std::string::npos) << beside.err;
}

// A full disk once showed "Cannot save file. " and nothing more. A file size limit makes the
// same failure here: the reason follows the text, in the system's words.
TEST_F(CliOptions, AFailedWriteSaysWhyAfterTheText) {
    const std::string src = makeWav("song.wav", 2.0);
    fs::create_directories(dir.file("out"));
    for (const char* format : {"wav", "flac", "aiff"}) {
        SCOPED_TRACE(format);
        // The shell prefix sets a file size limit far below the converted WAV. 2 s at 88200 Hz × 2
        // channels × 3 bytes is 1,058,400 bytes, so the write fails with "File too large".
        const CliRun r = run({"convert", "-f", format, "-o", dir.file("out"), src}, "ulimit -f 64; ");
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.out.find(src + ": Cannot save file. (Cannot write \""), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\": File too large)\n"), std::string::npos) << r.out;
        // A failed write leaves neither the file nor a partial one, for every format.
        EXPECT_EQ(folderEntries(dir.file("out")), std::vector<std::string>{});
    }
    const CliRun json = run({"convert", "--json", "-o", dir.file("out"), src}, "ulimit -f 64; ");
    const auto objects = jsonLines(json.out);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(str(objects[0]["status"]), "failed");
    // In JSON the row's text stays alone in errors, and the system's words move to the separate
    // reason field.
    EXPECT_EQ(strings(objects[0]["errors"]), std::vector<std::string>{"Cannot save file. "});
    EXPECT_NE(str(objects[0]["reason"]).find("File too large"), std::string::npos);
}

TEST_F(CliOptions, JsonGivesOneObjectPerFile) {
    const std::string good = makeWav("good.wav", 0.5);
    // A RIFX ID where RIFF belongs gives a file the tool refuses as an invalid header.
    const std::string bad = WavBuilder().riffId("RIFX").pcm(2, 44100, 16).data(400).writeTo(dir, "bad.wav");
    const std::string other = dir.file("notes.mp3");
    std::ofstream(other) << "not audio";

    // CalculateDstR128=YES, for this run only, asks for loudness of the converted audio, which
    // fills metrics.converted.loudness below.
    const CliRun c = run({"convert", "--json", "--set", "CalculateDstR128=YES", good, bad, other});
    // Status 1, because two of the three files fail, even though the good one converts.
    EXPECT_EQ(c.status, 1);
    const auto objects = jsonLines(c.out);
    ASSERT_EQ(objects.size(), 3u);
    const QJsonObject& g = objects[0];
    EXPECT_EQ(str(g["source"]), good);
    EXPECT_EQ(str(g["status"]), "converted");
    EXPECT_EQ(str(g["output"]), dir.file("good-no.wav"));
    EXPECT_TRUE(fs::exists(str(g["output"])));
    // text is the warnings followed by the final word, while warnings holds each warning alone.
    EXPECT_EQ(str(g["text"]), "File is too short for R128 analysis. Complete.");
    EXPECT_EQ(strings(g["warnings"]), std::vector<std::string>{"File is too short for R128 analysis. "});
    EXPECT_TRUE(g["errors"].toArray().isEmpty());
    EXPECT_TRUE(g["reason"].isNull());
    EXPECT_EQ(g["sourceParameters"].toObject()["frameRate"].toDouble(), 44100.0);
    EXPECT_EQ(g["sourceParameters"].toObject()["bits"].toInt(), 16);
    EXPECT_EQ(g["outputParameters"].toObject()["frameRate"].toDouble(), 88200.0);
    EXPECT_EQ(g["outputParameters"].toObject()["bits"].toInt(), 24);
    EXPECT_EQ(g["outputParameters"].toObject()["channels"].toInt(), 2);
    EXPECT_EQ(str(g["outputParameters"].toObject()["fileType"]), "WAV audio");
    const QJsonObject metrics = g["metrics"].toObject();
    EXPECT_FALSE(metrics["source"].toObject()["report"].toArray().isEmpty());
    const QJsonObject loudness = metrics["converted"].toObject()["loudness"].toObject();
    EXPECT_TRUE(loudness.contains("integrated"));
    EXPECT_TRUE(loudness.contains("maxTruePeak"));
    EXPECT_FALSE(loudness.contains("range")) << "half a second has no short-term blocks";
    EXPECT_FALSE(metrics["source"].toObject().contains("loudness")) << "the source was not measured";

    EXPECT_EQ(str(objects[1]["status"]), "failed");
    // A failed row has a null output and keeps the parser's words in reason.
    EXPECT_TRUE(objects[1]["output"].isNull());
    EXPECT_EQ(strings(objects[1]["errors"]), std::vector<std::string>{"Invalid file header. "});
    EXPECT_EQ(str(objects[1]["reason"]), "Unexpected chunk ID: RIFX");
    EXPECT_EQ(strings(objects[2]["errors"]), std::vector<std::string>{"Invalid file type. "});

    const CliRun a = run({"analyse", "--json", good});
    const auto analysed = jsonLines(a.out);
    ASSERT_EQ(analysed.size(), 1u);
    EXPECT_EQ(str(analysed[0]["status"]), "analysed");
    EXPECT_EQ(str(analysed[0]["text"]), "Ready to convert. ");
    // analyse writes nothing, so its objects carry no outputParameters.
    EXPECT_FALSE(analysed[0].contains("outputParameters"));

    const CliRun l = run({"list", "--json"});
    ASSERT_EQ(l.status, 0);
    const auto entries = jsonLines(l.out);
    // At least two enhancement entries before the 14 output formats counted below.
    ASSERT_GE(entries.size(), 2u + 14u);
    EXPECT_EQ(str(entries[0]["kind"]), "enhancement");
    EXPECT_EQ(str(entries[0]["code"]), "NO");
    EXPECT_EQ(str(entries[0]["name"]), "None");
    // The first enhancement, NO, may be followed only by NO.
    EXPECT_EQ(strings(entries[0]["mayBeFollowedBy"]), std::vector<std::string>{"NO"});
    size_t formats = 0;
    for (const auto& e : entries) formats += str(e["kind"]) == "outputFormat" ? 1 : 0;
    EXPECT_EQ(formats, 14u);
    EXPECT_EQ(str(entries.back()["name"]), "wav-sr");
}

// The system log gets what deserves a look, -v the whole story on standard error.
TEST_F(CliOptions, VerboseShowsTheWholeLogOnStandardError) {
    const std::string src = makeWav("song.wav", 0.2);
    const CliRun quietRun = run({"analyse", src});
    // Without -v no <Info> lines reach standard error.
    EXPECT_EQ(quietRun.err.find("<Info>"), std::string::npos) << quietRun.err;
    const CliRun verbose = run({"analyse", "-v", src});
    EXPECT_NE(verbose.err.find("<Info> Analysing audio file: " + src), std::string::npos) << verbose.err;
    EXPECT_NE(verbose.err.find("<Info>  data chunk is good"), std::string::npos) << verbose.err;
}

}  // namespace
}  // namespace quiramo::test
