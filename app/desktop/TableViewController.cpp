// The main window's controller: building it from the stored settings, wiring the preferences
// window to it, and taking the preferences' updates.
#include "app/desktop/TableViewController.h"

#include <QAction>
#include <QApplication>
#include <QLabel>

#include "app/desktop/DropView.h"
#include "app/desktop/Notifications.h"
#include "app/desktop/QtHost.h"
#include "app/desktop/SettingsController.h"
#include "platform/Log.h"

#ifndef QUIRAMO_VERSION
#define QUIRAMO_VERSION "unknown"
#endif

namespace quiramo::desktop {

// The order of steps matters. Defaults are registered before the store is read. The host is
// installed before the queue exists, so passes can reach the window. Widgets and popups are built
// and filled before the rules are validated and shown. The settings controller comes last because
// it needs preferencesAction_, which buildMenus creates.
TableViewController::TableViewController(settings::SettingsStore& store, uint64_t availableTypes,
                                         QWidget* parent)
    : QMainWindow(parent), settings_(store, availableTypes) {
    store.registerDefaults();
    host_ = new QtHost(store, this);
    host_->setDialogParent(this);
    // From here on, platform calls reach this window through host_.
    platform::setHost(host_);
    connect(host_, &QtHost::audioFileRefreshViewMsg, this, &TableViewController::refreshQueue);
    // A stored dialog choice is applied to settings_ before it is re-emitted. The connection
    // further down forwards that signal to the preferences window.
    connect(host_, &QtHost::choiceStored, this, [this](const QString& key, const QString& value) {
        settings_.choiceStored(key.toStdString(), value.toStdString());
        emit choiceStored(key, value);
    });

    settings_.readUserDefaults(QUIRAMO_VERSION);

    // The queue takes a settings snapshot through this closure, which captures this. It is valid
    // because queue_ is a member that ends with the controller.
    queue_ = std::make_unique<Queue>([this](PassTurn lock) {
        // The preferences side is reached through the host, so no controller is handed over.
        return settings_.makeSnapshot(lock, nullptr, this);
    });
    // Newly queued records follow the stored file-extension and full-path display choices.
    queue_->setNameDisplay(settings_.mirror().showFileExt, settings_.mirror().showFullPath);

    buildWindow();
    buildMenus();
    buildContextMenu();
    fillPopups();

    dragDropPrompt()->setText(
        QStringLiteral("Welcome to Quiramo\nDrop the audio files you want to enhance into this table"));
    setWindowTitle(QStringLiteral("Quiramo"));
    SelectionRules& rules = settings_.rules();
    rules.validateModePopup();
    rules.validateFilterPopup_1();
    rules.validateOutputFormatPopups();
    syncControls();

    settingsController_ = new SettingsController(settings_.mirror(), this);
    connect(settingsController_, &SettingsController::settingsUpdate, this,
            &TableViewController::settingsUpdate);
    connect(this, &TableViewController::choiceStored, settingsController_, &SettingsController::choiceStored);
    connect(preferencesAction_, &QAction::triggered, settingsController_, &SettingsController::showWindow);
}

TableViewController::~TableViewController() {
    // shutdown() runs while every member is still alive.
    shutdown();
}

QLabel* TableViewController::dragDropPrompt() const {
    return tableView_->dragDropPrompt();
}

void TableViewController::beep() {
    QApplication::beep();
    // Emitted after the sound so listeners can observe every refusal.
    emit beeped();
}

// ---- Preferences ----------------------------------------------------------------------------

void TableViewController::settingsUpdate(const QString& name, const QVariantMap& userInfo) {
    // settings_ handles the update first. A name it does not know is logged and changes nothing in
    // the window.
    if (!settings_.settingsUpdate(name, userInfo)) {
        platform::log("<WARNING> Unknown settings update %s", name.toStdString().c_str());
        return;
    }
    // Only the destination-table-text update needs the rows re-rendered. The queue gets the new
    // display rule for future records, and each existing row's source-name column is recomputed.
    if (name == QLatin1String(kSettingsUpdateDestinationTableText)) {
        const bool showFileExt = settings_.mirror().showFileExt;
        const bool showFullPath = settings_.mirror().showFullPath;
        queue_->setNameDisplay(showFileExt, showFullPath);
        for (const auto& job : queue_->jobs()) {
            // The name rule of a new record, applied to the row's source path.
            const AudioFile shown(job->inputFile, showFileExt, showFullPath);
            job->setText(Column::sourceName, shown.rowTexts().sourceNameTableText);
        }
        // The table is reloaded once, after all rows have new text.
        refreshQueue();
    }
}

}  // namespace quiramo::desktop
