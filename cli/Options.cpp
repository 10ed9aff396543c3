/*
 * Turns the command line into an Options value and builds the texts shown when the command line is
 * wrong or help is asked for. parseOptions handles the "settings" words on their own, then walks
 * getopt_long's options: --hires, --dither and --loudness become settings pairs appended to o.sets
 * in command-line order, and after the options the first plain word is the command and the rest
 * are files. usageError prints the message and returns kExitUsage, so callers can return its
 * result directly. closestKeys and unknownKeyMessage rank settings keys by spelling for a hint,
 * and helpText adds the stored defaults read from a SettingsStore to the fixed usage text.
 */
#include "cli/Options.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "engine/SelectionRules.h"
#include "platform/Log.h"
#include "record/Catalogue.h"
#include "record/Settings.h"
#include "record/SettingsRules.h"

#ifndef QUIRAMO_VERSION
// Used only when the build defines no version; --version then prints "quiramo-cli unknown".
#define QUIRAMO_VERSION "unknown"
#endif

namespace quiramo::cli {
namespace {

namespace cat = quiramo::catalogue;

// Printed as it stands at the head of helpText; the option names listed here have to agree with
// longOptions and the short option string in parseOptions.
const char* const kUsage =
    "Usage: quiramo-cli convert [OPTIONS] FILE|FOLDER...\n"
    "       quiramo-cli analyse [OPTIONS] [--measure] FILE|FOLDER...\n"
    "       quiramo-cli list [--json]\n"
    "       quiramo-cli settings [KEY [VALUE]]\n"
    "       quiramo-cli plot [--mid-side] [-1 CODE [-2 CODE]] SOURCE [CONVERTED] -o FILE.png\n"
    "\n"
    "Converts WAV, AIFF, AIFF-C and FLAC files through two enhancements into new files;\n"
    "a source file is never modified and an existing file is never overwritten. A FOLDER\n"
    "stands for the supported files in it and in its subfolders, taken in path order.\n"
    "'settings KEY' prints a stored setting, 'settings KEY VALUE' stores one.\n"
    "'plot' draws the long-term average spectra of a source and its converted file, their\n"
    "difference and the response of the enhancements named with -1 and -2, into a new PNG.\n"
    "\n"
    "Options:\n"
    "  -1, --enhancement1 CODE  Enhancement 1 by its code (see 'list'), e.g. NO, HR\n"
    "  -2, --enhancement2 CODE  Enhancement 2 by its code\n"
    "  -f, --format NAME        output format: unchanged, wav, aiff, aifc, flac, wav-lr, wav-clfe,\n"
    "                           wav-slsr, wav-l, wav-r, wav-c, wav-lfe, wav-sl, wav-sr\n"
    "  -o, --output-dir DIR     write into DIR, the subfolders of a FOLDER mirrored under it\n"
    "                           (default: the stored destination choice)\n"
    "      --hires on|off       hi-res output: 44.1 and 48 kHz sources become 88.2 and 96 kHz,\n"
    "                           every output 24 bits\n"
    "      --dither on|off      dither after an enhancement other than None\n"
    "      --loudness LUFS      measure the converted loudness and adjust it to LUFS\n"
    "      --measure            analyse: read every sample and print each file's level and\n"
    "                           loudness figures; convert: measure source and output loudness\n"
    "      --dry-run            print each file's output name and parameters, write nothing\n"
    "      --json               one JSON object per file (per enhancement and output format\n"
    "                           for 'list') on standard output, for scripts\n"
    "      --set KEY=VALUE      use a settings value for this run only (repeatable)\n"
    "      --report             print each file's metrics report when it ends\n"
    "      --plot               convert: write a spectrum picture beside each output\n"
    "                           (NAME-spectrum.png)\n"
    "      --excerpt START,SECONDS  convert: only SECONDS of each source from START seconds\n"
    "                           on, through the same stages as the whole file (a preview)\n"
    "      --mid-side           plot: mid and side instead of left and right\n"
    "  -v, --verbose            write the whole log to standard error (otherwise only its\n"
    "                           warnings and errors go to the system log)\n"
    "  -q, --quiet              no progress, warnings or summary on standard error\n"
    "  -h, --help               show this help\n"
    "      --version            show the version\n";

// Added last in helpText, after the lines about the stored defaults.
const char* const kExitStatus =
    "\n"
    "Exit status: 0 every file converted (or analysed), 1 some failed, 2 usage error,\n"
    "128 + the signal's number when a signal stopped the run (130 Ctrl-C, 143 SIGTERM,\n"
    "129 SIGHUP, 141 standard output closed): the file under way is cancelled and nothing\n"
    "of it is left behind.\n";

// Maps on and off to the stored values 1 and 2, the same codes helpText reads back, where 1 means
// on for HiResType and DitherType. Any other word, "ON" included, is a usage error printed here,
// so the caller only has to return kExitUsage.
bool parseSwitch(const char* option, const char* text, std::string& value) {
    if (std::strcmp(text, "on") == 0) {
        value = "1";
        return true;
    }
    if (std::strcmp(text, "off") == 0) {
        value = "2";
        return true;
    }
    usageError(std::string(option) + " takes on or off, got '" + text + "'");
    return false;
}

// Goes through unsigned char because passing a negative char to tolower is undefined; the fold
// covers the letters the C locale knows.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Levenshtein distance kept in one row of b.size()+1 cells: before cell j is overwritten it still
// holds the previous row's value, and diagonal carries that row's cell j-1. Example: "ditter"
// against "dither" gives 1, one substitution. The cost is a.size() times b.size() steps.
size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            // The three choices are deleting, inserting, and keeping or substituting the
            // character, the last taken from the previous row's cell j-1.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Dereferences the catalogue lookup, so it relies on the stored choice resolving to an entry in
// the catalogue.
std::string outputFormatName(const settings::SettingsStore& store) {
    return cat::findOutputFormat(selection::storedOutputFormat(store))->cliName;
}

// The same for an enhancement, read from the store under key, here FilterType_1 or FilterType_2.
std::string enhancementCode(const settings::SettingsStore& store, const char* key) {
    return cat::findEnhancement(selection::storedEnhancement(store, key))->code;
}

}  // namespace

// Callers write "return usageError(...)", so status 2 passes straight out of parseOptions.
int usageError(const std::string& message) {
    std::fprintf(stderr, "quiramo-cli: %s\nTry 'quiramo-cli --help' for more information.\n",
                 message.c_str());
    return kExitUsage;
}

// Scores every key without regard to case and keeps the three lowest. Sorting the pairs orders
// them by score, then by the key as stored, so ties always come out in the same order. Example:
// "ditheType" lowers to "dithetype", which is 1 from "dithertype". An empty key never matches as a
// substring, so each key scores its own length and the shortest come first.
std::vector<std::string> closestKeys(const std::string& key) {
    const std::string wanted = lower(key);
    std::vector<std::pair<size_t, std::string>> scored;
    for (const auto& k : settings::keys()) {
        const std::string name = lower(k.key);
        // A key that contains what was typed ("hires" in "HiResType") is as close as can be.
        const size_t score =
            !wanted.empty() && name.find(wanted) != std::string::npos ? 0 : editDistance(wanted, name);
        scored.emplace_back(score, k.key);
    }
    std::sort(scored.begin(), scored.end());
    std::vector<std::string> out;
    // Returns fewer than three names when there are fewer keys.
    for (size_t i = 0; i < scored.size() && i < 3; ++i) out.push_back(scored[i].second);
    return out;
}

// Joins the suggestions with ", "; with no keys at all, nothing follows "closest:".
std::string unknownKeyMessage(const std::string& key) {
    std::string names;
    for (const auto& k : closestKeys(key)) names += (names.empty() ? "" : ", ") + k;
    return "unknown settings key '" + key + "'; closest: " + names + " (all keys: 'quiramo-cli settings')";
}

// Returns -1 to go on, otherwise the exit status. Options read before an error are already stored
// in o.
int parseOptions(int argc, char** argv, Options& o) {
    enum {
        kOptSet = 1000,
        kOptReport,
        kOptVersion,
        kOptHiRes,
        kOptDither,
        kOptLoudness,
        kOptMeasure,
        kOptDryRun,
        kOptJson,
        kOptPlot,
        kOptExcerpt,
        kOptMidSide,
    };
    static const option longOptions[] = {
        {"enhancement1", required_argument, nullptr, '1'},
        {"enhancement2", required_argument, nullptr, '2'},
        {"format", required_argument, nullptr, 'f'},
        {"output-dir", required_argument, nullptr, 'o'},
        {"set", required_argument, nullptr, kOptSet},
        {"report", no_argument, nullptr, kOptReport},
        {"hires", required_argument, nullptr, kOptHiRes},
        {"dither", required_argument, nullptr, kOptDither},
        {"loudness", required_argument, nullptr, kOptLoudness},
        {"measure", no_argument, nullptr, kOptMeasure},
        {"dry-run", no_argument, nullptr, kOptDryRun},
        {"json", no_argument, nullptr, kOptJson},
        {"plot", no_argument, nullptr, kOptPlot},
        {"excerpt", required_argument, nullptr, kOptExcerpt},
        {"mid-side", no_argument, nullptr, kOptMidSide},
        {"verbose", no_argument, nullptr, 'v'},
        {"quiet", no_argument, nullptr, 'q'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kOptVersion},
        {nullptr, 0, nullptr, 0},
    };
    // "settings KEY VALUE" takes its words as they are: a value may well start with "-".
    if (argc >= 2 && std::strcmp(argv[1], "settings") == 0) {
        // The command word is stored and every later word goes to files without parsing, so words
        // such as -q after "settings" are not read as options.
        o.command = argv[1];
        for (int i = 2; i < argc; ++i) o.files.emplace_back(argv[i]);
        return -1;
    }
    // Silences getopt's own messages, so unknown or incomplete options reach the default case and
    // are reported through usageError.
    opterr = 0;
    // Options may come before or after the command and the files; "--" ends them. An
    // option's argument is the next word whatever it starts with: --loudness -23.
    int c;
    while ((c = getopt_long(argc, argv, "1:2:f:o:vqh", longOptions, nullptr)) != -1) {
        switch (c) {
            case '1':
                o.enhancement1 = optarg;
                break;
            case '2':
                o.enhancement2 = optarg;
                break;
            case 'f':
                o.format = optarg;
                break;
            case 'o':
                o.outputDir = optarg;
                break;
            case kOptSet: {
                const std::string s = optarg;
                const auto eq = s.find('=');
                // The key is everything before the first '=' and the value is the rest, so "A=b=c"
                // sets A to "b=c". An empty key is refused; an empty value is accepted.
                if (eq == std::string::npos || eq == 0)
                    return usageError("--set needs KEY=VALUE, got '" + s + "'");
                o.sets.emplace_back(s.substr(0, eq), s.substr(eq + 1));
                break;
            }
            case kOptHiRes: {
                std::string value;
                // parseSwitch has already printed the error.
                if (!parseSwitch("--hires", optarg, value)) return kExitUsage;
                o.sets.emplace_back("HiResType", value);
                break;
            }
            case kOptDither: {
                std::string value;
                if (!parseSwitch("--dither", optarg, value)) return kExitUsage;
                o.sets.emplace_back("DitherType", value);
                break;
            }
            case kOptLoudness: {
                std::string why;
                // The target is checked by the same rule as the stored setting, so a bad LUFS
                // value fails here, before any file is touched.
                if (!settings::validateSetting("AdjustDstR128Level", optarg, why)) {
                    return usageError(std::string("--loudness takes a target in LUFS, e.g. -23, got '") +
                                      optarg + "'");
                }
                // Three pairs are pushed together, in this order: measure the output loudness,
                // adjust it, and the target level.
                o.sets.emplace_back("CalculateDstR128", "YES");
                o.sets.emplace_back("AdjustDstR128", "YES");
                o.sets.emplace_back("AdjustDstR128Level", optarg);
                break;
            }
            case kOptMeasure:
                o.measure = true;
                break;
            case kOptDryRun:
                o.dryRun = true;
                break;
            case kOptJson:
                o.json = true;
                break;
            case kOptReport:
                o.report = true;
                break;
            case kOptPlot:
                o.plot = true;
                break;
            case kOptMidSide:
                o.midSide = true;
                break;
            case kOptExcerpt: {
                double start = 0.0, seconds = 0.0;
                int used = 0;
                // %n records how many characters the two numbers took, and checking optarg[used]
                // against the terminator refuses trailing text such as "5,10s". The test !(start
                // >= 0.0) also rejects NaN, and both values are capped at 1e7 seconds. Example:
                // "12.5,30" gives start 12.5 and seconds 30.
                if (std::sscanf(optarg, "%lf,%lf%n", &start, &seconds, &used) != 2 || optarg[used] != '\0' ||
                    !(start >= 0.0) || !(seconds > 0.0) || start > 1e7 || seconds > 1e7) {
                    return usageError(
                        std::string("--excerpt takes START,SECONDS (seconds, SECONDS > 0), got '") + optarg +
                        "'");
                }
                o.excerpt = std::pair{start, seconds};
                break;
            }
            case 'v':
                o.verbose = true;
                break;
            case 'q':
                o.quiet = true;
                break;
            case 'h':
                // Returns -1 with help set; the words after -h are left unread.
                o.help = true;
                return -1;
            case kOptVersion:
                // Prints on standard output and ends with status 0 before any later word is read.
                std::printf("quiramo-cli %s\n", QUIRAMO_VERSION);
                return kExitOk;
            default: {
                // optopt holds the short option character when getopt set one; otherwise the word
                // just consumed, argv[optind - 1], is quoted as it was typed.
                const std::string bad =
                    optopt ? std::string("-") + static_cast<char>(optopt) : argv[optind - 1];
                return usageError("unknown or incomplete option '" + bad + "'");
            }
        }
    }
    // getopt_long has moved the plain words to the end. The first of them becomes the command and
    // every other one a file or folder, even if it spells a command name.
    for (int i = optind; i < argc; ++i) {
        if (o.command.empty()) {
            o.command = argv[i];
        } else {
            o.files.emplace_back(argv[i]);
        }
    }
    return -1;
}

// Builds the usage text, then one line for each stored default that changes the output, then the
// exit status text. Each line decodes the store's value when called, so the help shows the store
// as it is at that moment.
std::string helpText(const settings::SettingsStore& store) {
    std::string text = kUsage;
    text +=
        "\n"
        "What changes the output unless you say otherwise, as stored now (the desktop\n"
        "application shares these; 'quiramo-cli settings KEY VALUE' changes them):\n";
    // 1 means on, as parseSwitch stores it; any other value prints off.
    const bool hiRes = settings::decodeInteger(store.value("HiResType")) == 1;
    text += hiRes ? "  hi-res on       44.1 and 48 kHz sources are written at 88.2 and 96 kHz, and\n"
                    "                  every output at 24 bits (--hires off keeps rate and bits)\n"
                  : "  hi-res off      the output keeps the source's rate and bits (32-bit sources\n"
                    "                  become 24 bits) unless an enhancement needs hi-res (--hires on)\n";
    text += settings::decodeInteger(store.value("DitherType")) == 1
                ? "  dither on       added after an enhancement other than None (--dither off)\n"
                : "  dither off      (--dither on)\n";
    // Loudness counts as adjusted only when both measuring and adjusting are on; the level is then
    // shown to one decimal, such as -23.0 LUFS.
    if (settings::decodeBool(store.value("CalculateDstR128")) &&
        settings::decodeBool(store.value("AdjustDstR128"))) {
        text +=
            platform::format("  loudness        adjusted to %.1f LUFS (--loudness LUFS for another target)\n",
                             settings::decodeReal(store.value("AdjustDstR128Level")));
    } else {
        text += "  loudness        left as it comes (--loudness LUFS adjusts it to a target)\n";
    }
    // Only 2 and 4 have their own text. Any other value, not only 1, gets the clamp-then-attenuate
    // text with ClipThreshold to two decimals.
    switch (settings::decodeInteger(store.value("ClipManagement"))) {
        case 2:
            text += "  clipping        samples beyond full scale are clamped (ClipManagement 2)\n";
            break;
        case 4:
            text +=
                "  clipping        a file going beyond full scale is attenuated as a whole (ClipManagement "
                "4)\n";
            break;
        default:
            text += platform::format(
                "  clipping        samples beyond full scale are clamped; beyond %.2f dB the whole\n"
                "                  file is attenuated instead (ClipManagement 1, ClipThreshold)\n",
                settings::decodeReal(store.value("ClipThreshold")));
            break;
    }
    text += "  enhancements    " + enhancementCode(store, "FilterType_1") + " then " +
            enhancementCode(store, "FilterType_2") + " (-1, -2)\n";
    text += "  output format   " + outputFormatName(store) + " (-f)\n";
    // 1 means beside each source; any other value prints the stored folder exactly as stored, even
    // when it is empty.
    text += settings::decodeInteger(store.value("DestinationFolderOption")) == 1
                ? "  destination     beside each source (-o DIR)\n"
                : "  destination     " + store.value("DestinationFolder") + " (-o DIR)\n";
    text +=
        "Each result line names the output's rate, bits and channels where they differ from\n"
        "the source's.\n";
    text += kExitStatus;
    return text;
}

}  // namespace quiramo::cli
