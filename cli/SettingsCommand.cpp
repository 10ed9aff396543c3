/*
 * Carries out the "settings" command against the persistent store: with no argument it prints
 * every known key with its value, with one it prints that key's value, and with two it validates
 * and stores the value. valueText renders list-encoded settings as comma-joined texts and others
 * as stored. Too many arguments, an unknown key or a value the rules refuse end as usage errors
 * before anything is written.
 */
#include "cli/SettingsCommand.h"

#include <cstdio>
#include <string>

#include "app/QtSettingsStore.h"
#include "cli/Options.h"
#include "record/Settings.h"
#include "record/SettingsRules.h"

namespace quiramo::cli {
namespace {

// A list's texts joined with ",", any other value as stored.
std::string valueText(const settings::KeyInfo& k, const QtSettingsStore& store) {
    if (k.encoding != settings::Encoding::list) return store.value(k.key);
    std::string joined;
    // The separator goes before every text but the first, so ["a","b"] prints as "a,b" and an
    // empty list prints as an empty string.
    for (const auto& v : store.list(k.key)) joined += (joined.empty() ? "" : ",") + v;
    return joined;
}

}  // namespace

int settingsCommand(const Options& o, QtSettingsStore& store) {
    if (o.files.empty()) {
        for (const auto& k : settings::keys())
            std::printf("%s = %s\n", k.key.c_str(), valueText(k, store).c_str());
        return kExitOk;
    }
    if (o.files.size() > 2) return usageError("settings takes nothing, KEY, or KEY VALUE");
    const std::string& key = o.files[0];
    const settings::KeyInfo* info = settings::findKey(key);
    if (!info) return usageError(unknownKeyMessage(key));
    if (o.files.size() == 1) {
        std::printf("%s\n", valueText(*info, store).c_str());
        return kExitOk;
    }
    std::string why;
    if (!settings::validateSetting(key, o.files[1], why)) return usageError(why);
    store.setValue(key, o.files[1]);
    // The write is judged after setValue by asking whether the store is still usable; a store that
    // cannot be written gives kExitFailed rather than a usage error.
    if (!store.usable()) {
        std::fprintf(stderr, "quiramo-cli: cannot write %s\n", store.fileName().c_str());
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace quiramo::cli
