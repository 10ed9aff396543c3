/*
 * Keeps the main window's settings in a typed mirror, the popup rules and the destination fields,
 * and writes each change straight to the store. readUserDefaults fills all of them once at
 * start-up in a fixed order, replacing stored values the popups cannot show and logging each one.
 * After that, updates from the preferences window pass through encodeValue and validateSetting
 * before the store and the mirror take them. selection and makeSnapshot read this state to build
 * what a pass uses.
 */
#include "app/desktop/WindowSettings.h"

#include <QDateTime>
#include <QLocale>
#include <variant>

#include "app/desktop/Notifications.h"
#include "record/Catalogue.h"
#include "record/SettingsRules.h"
#include "platform/Log.h"

namespace quiramo::desktop {

namespace cat = catalogue;
using settings::SettingsMirror;

namespace {

// The store's text of a user-info value for the field's type; false when it is not one.
bool encodeValue(const settings::MirrorField& field, const QVariant& v, std::string& text) {
    // ok stays true for booleans, since any value encodes as one.
    bool ok = true;
    if (std::holds_alternative<bool SettingsMirror::*>(field)) {
        // Text counts as true only when it is exactly "YES", "1" or "true"; any other text, "yes"
        // included, stores false.
        if (v.typeId() == QMetaType::QString) {
            const QString s = v.toString();
            text = settings::encodeBool(s == "YES" || s == "1" || s == "true");
        } else {
            text = settings::encodeBool(v.toBool());
        }
    } else if (std::holds_alternative<int64_t SettingsMirror::*>(field)) {
        // Negative numbers keep their sign as plain decimal text. Text that is not a number sets
        // ok to false, and the caller then drops the value.
        const qlonglong n = v.toLongLong(&ok);
        text = n < 0 ? std::to_string(n) : settings::encodeU64(static_cast<uint64_t>(n));
    } else {
        // Every other field kind is encoded as a real.
        text = settings::encodeReal(v.toDouble(&ok));
    }
    return ok;
}

}  // namespace

const char* destinationOptionTitle(int tag) {
    // Every tag other than beside-source gets the folder title.
    return tag == kDestinationBesideSource ? "Beside the source file" : "In the destination folder";
}

WindowSettings::WindowSettings(settings::SettingsStore& store, uint64_t availableTypes)
    : store_(store), rules_(store, availableTypes) {}

void WindowSettings::readUserDefaults(const std::string& version) {
    using platform::log;
    log("<Info> -------------------------------------------");
    log("<Info> Quiramo v%s", version.c_str());
    log("<Info> -------------------------------------------");
    log("<Info> Reading user defaults...");
    // The mirror is read whole first; the steps below replace the parts the rules correct.
    mirror_ = settings::readMirror(store_);

    // A value that is not exactly one of the popup's rows is replaced, so that the popups
    // never show a selection that does not exist.
    rules_.selectMode(selection::storedMode(store_));
    // Logged after rules_ has chosen, so the log shows the corrected mode, not the stored one.
    log("<Info>  Mode: %s (%u)", cat::findMode(rules_.getModeType())->title, rules_.getModeType());

    const uint64_t type1 = selection::storedEnhancement(store_, "FilterType_1");
    rules_.selectFilter_1(type1);
    log("<Info>  Enhancement 1: %s (%lu)", cat::displayName(type1), static_cast<unsigned long>(type1));

    const uint64_t type2 = selection::storedEnhancement(store_, "FilterType_2");
    rules_.selectFilter_2(type2);
    log("<Info>  Enhancement 2: %s (%lu)", cat::displayName(type2), static_cast<unsigned long>(type2));
    // The rules may adjust both sets of defaults, and the mirror takes back their version.
    rules_.setFilterDefaults(mirror_.filterDefaults_1, mirror_.filterDefaults_2);
    mirror_.filterDefaults_1 = rules_.filterDefaults_1();
    mirror_.filterDefaults_2 = rules_.filterDefaults_2();

    const int output = selection::storedOutputFormat(store_);
    rules_.selectOutputFormat(output);
    log("<Info>  Output format: %s (%u)", cat::findOutputFormat(output)->title,
        static_cast<unsigned>(output));

    destinationFolder_ = store_.value("DestinationFolder");
    log("<Info>  Destination folder: %s", destinationFolder_.c_str());
    const int64_t option = settings::decodeInteger(store_.value("DestinationFolderOption"));
    // Every decoded value other than 2 falls back to beside-source.
    destinationFolderOption_ =
        option == kDestinationChosenFolder ? kDestinationChosenFolder : kDestinationBesideSource;
    log("<Info>  Destination folder option: %s (%u)", destinationOptionTitle(destinationFolderOption_),
        static_cast<unsigned>(destinationFolderOption_));
    // Writes the normalised option back to the store without the change line in the log.
    updateDestinationFolderOption(destinationFolderOption_, false);

    rules_.setFileSuffixes(mirror_.fileSuffixes);

    // The tap-off is a diagnostic switch: every run starts without it.
    mirror_.grooveDistortionTapOff = false;
    for (const std::string& line : settings::startupLogLines(mirror_)) platform::logText(line);

    std::string firstRun = store_.value("FirstRun");
    // The first-run time is stored once, with the C locale so its text does not depend on the
    // user's language; later runs only read it.
    if (firstRun.empty()) {
        firstRun = QLocale::c().toString(QDateTime::currentDateTime(), "yyyy-MM-dd HH:mm:ss").toStdString();
        store_.setValue("FirstRun", firstRun);
    }
    log("<Info>  Application first run: %s", firstRun.c_str());
}

void WindowSettings::updateDestinationFolderOption(int tag, bool fromPopup) {
    // The same normalisation as at start-up, so only 1 or 2 is ever stored.
    destinationFolderOption_ =
        tag == kDestinationChosenFolder ? kDestinationChosenFolder : kDestinationBesideSource;
    if (fromPopup) {
        platform::log("<Info> Destination folder option changed: %s (%u)",
                      destinationOptionTitle(destinationFolderOption_),
                      static_cast<unsigned>(destinationFolderOption_));
    }
    store_.setValue("DestinationFolderOption",
                    settings::encodeU32(static_cast<uint32_t>(destinationFolderOption_)));
}

void WindowSettings::chooseDestinationFolder(const std::string& path) {
    platform::log("<Info> Destination path: %s", path.c_str());
    editDestinationFolder(path);
}

// Typed text is stored as it is, with no validation.
void WindowSettings::editDestinationFolder(const std::string& text) {
    destinationFolder_ = text;
    store_.setValue("DestinationFolder", text);
}

bool WindowSettings::storeValue(const std::string& key, const std::string& text) {
    std::string why;
    // A refused value is logged with validateSetting's reason and leaves the store unchanged.
    if (!settings::validateSetting(key, text, why)) {
        platform::log("<WARNING> Setting %s not changed to '%s': %s", key.c_str(), text.c_str(), why.c_str());
        return false;
    }
    store_.setValue(key, text);
    return true;
}

// One notification can carry several fields. Each field whose update name matches is looked up in
// userInfo by its name, and absent keys are skipped. The result is true as soon as one field
// belongs to the name, even if none of its values was present.
bool WindowSettings::settingsUpdate(const QString& name, const QVariantMap& userInfo) {
    bool known = false;
    for (const settings::SettingField& f : settings::settingFields()) {
        if (!f.update || name != QLatin1String(f.update)) continue;
        known = true;
        const auto it = userInfo.find(QString::fromLatin1(f.name));
        if (it == userInfo.end()) continue;
        std::string text;
        if (!encodeValue(f.mirror, it.value(), text)) {
            platform::log("<WARNING> Setting %s not changed to '%s': not a number", f.key,
                          it.value().toString().toStdString().c_str());
            continue;
        }
        // The mirror changes only after the store accepted the text, so both hold the same value.
        if (storeValue(f.key, text)) settings::setFromText(mirror_, f.mirror, text);
    }
    return known;
}

void WindowSettings::choiceStored(const std::string& key, const std::string& value) {
    // Keys without a setting field leave the mirror unchanged.
    if (const settings::SettingField* f = settings::findSettingByKey(key)) {
        settings::setFromText(mirror_, f->mirror, value);
    }
}

// Built fresh on each call, so a pass sees the popups and destination fields as they are now.
settings::Selection WindowSettings::selection() const {
    settings::Selection s;
    s.mode = rules_.getModeType();
    s.filterType_1 = rules_.getFilterType_1();
    s.filterType_2 = rules_.getFilterType_2();
    s.outputFormatType = rules_.getOutputFormatType();
    s.destinationText = destinationFolder_;
    s.destinationOption = destinationFolderOption_;
    s.suffix_1 = rules_.fileSuffixText(1);
    s.suffix_2 = rules_.fileSuffixText(2);
    return s;
}

settings::Snapshot WindowSettings::makeSnapshot(PassTurn lock, const void* settingsController,
                                                const void* mainWindow) const {
    return settings::makeSnapshot(lock, mirror_, selection(), settingsController, mainWindow);
}

}  // namespace quiramo::desktop
