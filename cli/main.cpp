// quiramo-cli: converts batches of audio files from the command line, with the same engine,
// settings store and selection rules as the desktop application.

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "app/QtSettingsStore.h"
#include "cli/Batch.h"
#include "cli/Options.h"
#include "cli/PlotCommand.h"
#include "cli/Results.h"
#include "cli/SettingsCommand.h"
#include "cli/Signals.h"
#include "engine/SelectionRules.h"
#include "platform/Log.h"
#include "record/Catalogue.h"
#include "record/Settings.h"
#include "record/SettingsRules.h"

namespace {

using namespace quiramo;
using namespace quiramo::cli;
namespace cat = quiramo::catalogue;

// Takes catalogue enhancements in catalogue order, keeping each one whose bit is set in mask, and
// joins their codes with ", ". A mask that matches none, such as 0, gives "none".
std::string codesOf(uint64_t mask) {
    std::string out;
    for (const auto& e : cat::enhancements()) {
        if (mask & e.value()) out += (out.empty() ? "" : ", ") + std::string(e.code);
    }
    return out.empty() ? "none" : out;
}

// Only enhancements in the available set are listed. The third column holds the codes allowed to
// follow each one, worked out against that same available set.
void printCatalogue() {
    const uint64_t available = cat::availableTypes();
    std::printf("Enhancements (code, name, may be followed by):\n");
    for (const auto& e : cat::enhancements()) {
        if (!(available & e.value())) continue;
        std::printf("  %-6s %-40s %s\n", e.code, e.name, codesOf(selection::allowedAsEnhancement2(e.value(), available)).c_str());
    }
    std::printf("Output formats:\n");
    for (const auto& f : cat::outputFormats()) std::printf("  %-10s %s\n", f.cliName, f.title);
}

// False both when the path is missing (stat fails) and when it exists but is not a directory.
bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Works out the enhancement pair, output format and destination of this run, refusing
// what the selection rules would not allow.
int chooseSelection(const Options& o, settings::SettingsStore& store, settings::Selection& sel) {
    const uint64_t available = cat::availableTypes();
    // pick returns -1 to go on, or the exit code from usageError. A code given on the command line
    // wins over the stored key, and an unavailable enhancement is refused whichever of the two it
    // came from.
    auto pick = [&](const std::optional<std::string>& code, const char* key, uint64_t& out) -> int {
        if (code) {
            const cat::Enhancement* e = cat::findEnhancementByCode(*code);
            if (!e) return usageError("unknown enhancement code '" + *code + "'; see 'quiramo-cli list'");
            out = e->value();
        } else {
            out = selection::storedEnhancement(store, key);
        }
        if (!(available & out)) {
            return usageError(std::string("enhancement ") + cat::findEnhancement(out)->code + " (" +
                              cat::displayName(out) + ") is not available yet; available: " + codesOf(available));
        }
        return -1;
    };
    if (int rc = pick(o.enhancement1, "FilterType_1", sel.filterType_1); rc >= 0) return rc;
    if (int rc = pick(o.enhancement2, "FilterType_2", sel.filterType_2); rc >= 0) return rc;
    // Both enhancements are picked before the pair is checked, so a stored second enhancement is
    // tested against a first one given on the command line, and the other way round.
    const uint64_t allowed = selection::allowedAsEnhancement2(sel.filterType_1, available);
    if (!(allowed & sel.filterType_2)) {
        return usageError(std::string(cat::findEnhancement(sel.filterType_2)->code) + " may not follow " +
                          cat::findEnhancement(sel.filterType_1)->code + "; allowed as enhancement 2: " +
                          codesOf(allowed));
    }

    if (o.format) {
        const cat::OutputFormat* f = cat::findOutputFormatByName(*o.format);
        if (!f) return usageError("unknown output format '" + *o.format + "'; see 'quiramo-cli list'");
        sel.outputFormatType = f->value;
    } else {
        sel.outputFormatType = selection::storedOutputFormat(store);
    }
    // The message names only the formats outside kSplitOutputFormats, which are the ones any
    // enhancement pair may use.
    if (!selection::outputFormatAllowed(sel.outputFormatType, sel.filterType_1, sel.filterType_2)) {
        std::string names;
        for (const auto& f : cat::outputFormats()) {
            if (!(f.value & cat::kSplitOutputFormats)) names += (names.empty() ? "" : ", ") + std::string(f.cliName);
        }
        return usageError(std::string("output format ") + cat::findOutputFormat(sel.outputFormatType)->cliName +
                          " needs a multichannel enhancement; allowed: " + names);
    }

    // An explicit folder must already exist and forces destination option 2. A stored option other
    // than 1 is also treated as 2.
    if (o.outputDir) {
        if (!isDirectory(*o.outputDir)) return usageError("output folder '" + *o.outputDir + "' does not exist");
        sel.destinationOption = 2;
        sel.destinationText = *o.outputDir;
    } else {
        sel.destinationOption = settings::decodeInteger(store.value("DestinationFolderOption")) == 1 ? 1 : 2;
        sel.destinationText = store.value("DestinationFolder");
    }
    sel.suffix_1 = store.value(cat::suffixKey(*cat::findEnhancement(sel.filterType_1)));
    sel.suffix_2 = store.value(cat::suffixKey(*cat::findEnhancement(sel.filterType_2)));
    // -1 means the selection is complete, matching the rc >= 0 tests in main.
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    // Standard descriptors are reserved and the stop handlers installed before options are parsed
    // or any file is opened.
    reserveStandardStreams();
    installStopHandlers();
    Options o;
    // A result of 0 or more from parseOptions is the exit code for a run that ends here.
    if (int rc = parseOptions(argc, argv, o); rc >= 0) return rc;
    // The system log keeps what deserves a look; the whole story is there with -v.
    platform::setLogSink(o.verbose ? platform::makeStderrSink()
                                   : platform::makeWarningsOnlySink(platform::makeSyslogSink()));

    if (o.help) {
        QtSettingsStore store;
        store.registerDefaults();
        std::fputs(helpText(store).c_str(), stdout);
        return kExitOk;
    }
    if (o.command.empty()) return usageError("no command given");
    if (o.command == "list") {
        if (o.json) {
            std::fputs(catalogueJson().c_str(), stdout);
        } else {
            printCatalogue();
        }
        return kExitOk;
    }

    // "list" and "help" get by without this store; "settings" writes to it directly, while every
    // later command reads it only through the overlay.
    QtSettingsStore store;
    store.registerDefaults();
    if (o.command == "settings") return settingsCommand(o, store);
    if (o.command != "convert" && o.command != "analyse" && o.command != "analyze" && o.command != "plot") {
        return usageError("unknown command '" + o.command + "'");
    }

    OverlaySettingsStore overlay(store);
    if (o.command == "convert" && o.measure) {
        // These pairs go in front of the user's --set pairs, so the user's pairs are applied after
        // them.
        o.sets.insert(o.sets.begin(), {{"CalculateSrcR128", "YES"}, {"CalculateDstR128", "YES"}});
    }
    // Pairs are validated one at a time as they are applied, and the first bad pair ends the run
    // with a usage error before any command runs.
    for (const auto& [key, value] : o.sets) {
        if (!settings::findKey(key)) return usageError(unknownKeyMessage(key));
        std::string why;
        if (!settings::validateSetting(key, value, why)) return usageError(why);
        overlay.setValue(key, value);
    }
    if (o.command == "plot") return plotCommand(o, overlay);
    // The spelling is settled after plot has returned, so runBatch only ever sees "analyse".
    if (o.command == "analyze") o.command = "analyse";
    // The source loudness is measured only by reading every sample, which is what
    // --measure does; asking for it by its setting means the same.
    if (o.command == "analyse" && settings::decodeBool(overlay.value("CalculateSrcR128")) &&
        std::any_of(o.sets.begin(), o.sets.end(),
                    [](const auto& kv) { return kv.first == "CalculateSrcR128"; })) {
        o.measure = true;
    }
    settings::Selection sel;
    // The selection is chosen from the overlay, so --set values also change the stored
    // enhancements, format and destination that are used.
    if (int rc = chooseSelection(o, overlay, sel); rc >= 0) return rc;
    return runBatch(o, overlay, sel);
}
