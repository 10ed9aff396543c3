/*
 * Keeps settings in a per-user INI file through QSettings and answers keys the file does not hold
 * from the registered defaults. It also lets one run's overrides sit in memory over any other
 * store. Every QtSettingsStore method takes mutex_ before it touches settings_ or defaults_.
 * Defaults answer only after registerDefaults has run, and each write is synced to disk at once.
 * OverlaySettingsStore answers from its own maps first and passes misses on to the base store. Its
 * writes change only those maps and never reach the base.
 */
#include "app/QtSettingsStore.h"

#include <QSettings>
#include <QString>
#include <QStringList>

namespace quiramo {
namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

QtSettingsStore::QtSettingsStore()
    : settings_(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, "Quiramo", "Quiramo")) {}

QtSettingsStore::~QtSettingsStore() = default;

void QtSettingsStore::registerDefaults() {
    // The defaults are built before the lock is taken, so the lock covers only the move into
    // defaults_.
    settings::RegisteredDefaults d = settings::registeredDefaults();
    std::lock_guard lock(mutex_);
    defaults_ = std::move(d);
}

std::string QtSettingsStore::value(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const QVariant v = settings_->value(q(key));
    // An absent key gives an invalid QVariant, while a key stored as an empty text is valid, so a
    // stored "" is returned as "" and not replaced by the default.
    if (v.isValid()) return v.toString().toStdString();
    return defaults_.text(key);
}

void QtSettingsStore::setValue(const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex_);
    settings_->setValue(q(key), q(value));
    settings_->sync();  // written the moment it changes: a crash loses nothing
}

std::vector<std::string> QtSettingsStore::list(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const QVariant v = settings_->value(q(key));
    if (v.isValid()) {
        std::vector<std::string> out;
        for (const QString& s : v.toStringList()) out.push_back(s.toStdString());
        return out;
    }
    return defaults_.list(key);
}

void QtSettingsStore::setList(const std::string& key, const std::vector<std::string>& values) {
    std::lock_guard lock(mutex_);
    QStringList l;
    for (const auto& s : values) l << q(s);
    settings_->setValue(q(key), l);
    settings_->sync();
}

std::string QtSettingsStore::fileName() const {
    std::lock_guard lock(mutex_);
    return settings_->fileName().toStdString();
}

bool QtSettingsStore::usable() const {
    std::lock_guard lock(mutex_);
    return settings_->status() == QSettings::NoError && settings_->isWritable();
}

std::string OverlaySettingsStore::value(const std::string& key) const {
    {
        std::lock_guard lock(mutex_);
        // The inner block releases this lock before base_ is asked, so the overlay's mutex is
        // never held while the base store takes its own.
        if (auto it = values_.find(key); it != values_.end()) return it->second;
    }
    return base_.value(key);
}

void OverlaySettingsStore::setValue(const std::string& key, const std::string& value) {
    std::lock_guard lock(mutex_);
    values_[key] = value;
}

std::vector<std::string> OverlaySettingsStore::list(const std::string& key) const {
    {
        std::lock_guard lock(mutex_);
        // Lists are kept apart from values_, so a key overridden with setValue still reads its
        // list from the base.
        if (auto it = lists_.find(key); it != lists_.end()) return it->second;
    }
    return base_.list(key);
}

void OverlaySettingsStore::setList(const std::string& key, const std::vector<std::string>& values) {
    std::lock_guard lock(mutex_);
    lists_[key] = values;
}

}  // namespace quiramo
