#pragma once
// The command line's words: the options of a run, their parsing, the help text and the
// usage errors.

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quiramo::settings {
class SettingsStore;
}

namespace quiramo::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct Options {
    std::string command;
    std::vector<std::string> files;  // files and folders; the words after "settings"
    std::optional<std::string> enhancement1, enhancement2, format, outputDir;
    // Settings for this run only, in command-line order: --set and the plain options that
    // stand for settings (--hires, --dither, --loudness, convert --measure).
    std::vector<std::pair<std::string, std::string>> sets;
    bool report = false;
    bool verbose = false;
    bool quiet = false;
    bool json = false;
    bool dryRun = false;
    bool measure = false;
    bool help = false;
    // convert --plot: a spectrum picture beside each output; plot --mid-side.
    bool plot = false;
    bool midSide = false;
    // convert --excerpt START,SECONDS: only that part of each source, in seconds.
    std::optional<std::pair<double, double>> excerpt;
};

// Fills o from the arguments. Returns -1 to go on, otherwise the exit status (after a
// usage error or --version).
int parseOptions(int argc, char** argv, Options& o);

// Prints the message and the hint to --help on standard error; returns kExitUsage.
int usageError(const std::string& message);

// The help text, with what changes the output by default as the store has it now.
std::string helpText(const settings::SettingsStore& store);

// The settings keys closest in spelling to key (at most three), for "did you mean".
std::vector<std::string> closestKeys(const std::string& key);
// "unknown settings key 'X'; closest: A, B, C".
std::string unknownKeyMessage(const std::string& key);

}  // namespace quiramo::cli
