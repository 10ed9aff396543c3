// The CD-4 Quadraphonic tab: the restoration applied to a CD-4 demodulation and its rear
// output; the whole tab goes out as one update.

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/desktop/Notifications.h"
#include "app/desktop/PreferenceControls.h"
#include "app/desktop/SettingsController.h"

namespace quiramo::desktop {

using namespace prefs;

namespace {

// The tags are what the engine receives; resetCD4Tab selects tag 2 here and tag 1 in kOutputCD4.
constexpr Choice kPopClickCD4[] = {{1, "Off"}, {2, "Remove pops and clicks"}};
constexpr Choice kOutputCD4[] = {{1, "Four channels"}, {2, "Difference signal on the rear pair"}};

}  // namespace

// Builds a grid of restoration boxes in two columns with the pop-click pop-up spanning below them,
// then an output group, then the bottom row with help and the reset button. The controls are kept
// in members so that bindCD4Tab, validateControls and resetCD4Tab can reach them.
QWidget* SettingsController::buildCD4Tab() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* restoration = new QGroupBox(QStringLiteral("Restoration"), page);
    auto* grid = new QGridLayout(restoration);
    useCartridgeBalanceCD4CheckBox_ =
        makeCheckBox(restoration, "useCartridgeBalanceCD4", "Cartridge channel balance");
    usePhlux2CrosstalkCD4CheckBox_ =
        makeCheckBox(restoration, "usePhlux2CrosstalkCD4", "DAROZ-AD crosstalk compensation");
    useKestrelOneCD4CheckBox_ = makeCheckBox(restoration, "useKestrelOneCD4", "Kestrel ONE");
    useRumbleFilterCD4CheckBox_ = makeCheckBox(restoration, "useRumbleFilterCD4", "Veltrane rumble filter");
    useHumRemovalCD4CheckBox_ = makeCheckBox(restoration, "useHumRemovalCD4", "Hum removal");
    useHumRemovalBassCompensationCD4CheckBox_ =
        makeCheckBox(restoration, "useHumRemovalBassCompensationCD4", "Bass compensation");
    grid->addWidget(useCartridgeBalanceCD4CheckBox_, 0, 0);
    grid->addWidget(usePhlux2CrosstalkCD4CheckBox_, 1, 0);
    grid->addWidget(useKestrelOneCD4CheckBox_, 2, 0);
    grid->addWidget(useRumbleFilterCD4CheckBox_, 0, 1);
    grid->addWidget(useHumRemovalCD4CheckBox_, 1, 1);
    auto* bass = new QHBoxLayout;
    // Indented 24 pixels under hum removal, which it depends on: validateControls enables it only
    // while hum removal is on.
    bass->setContentsMargins(24, 0, 0, 0);
    bass->addWidget(useHumRemovalBassCompensationCD4CheckBox_);
    grid->addLayout(bass, 2, 1);
    // An empty third column takes the spare width, which keeps both box columns at the left.
    grid->setColumnStretch(2, 1);
    auto* form = new QFormLayout;
    popClickCD4Popup_ = makePopup(restoration, "popClickCD4", kPopClickCD4);
    form->addRow(QStringLiteral("Pops and clicks:"), popClickCD4Popup_);
    // Row 3, spanning all three columns under the boxes.
    grid->addLayout(form, 3, 0, 1, 3);
    layout->addWidget(restoration);

    auto* output = new QGroupBox(QStringLiteral("Output"), page);
    auto* outputForm = new QFormLayout(output);
    outputCD4Popup_ = makePopup(output, "outputCD4", kOutputCD4);
    outputForm->addRow(QStringLiteral("Rear channels:"), outputCD4Popup_);
    layout->addWidget(output);

    layout->addStretch(1);
    // Placed in the bottom row; bindControls connects it to resetCD4Tab.
    cd4DefaultsButton_ = makeResetButton(page, "cd4Defaults");
    layout->addLayout(bottomRow(page, "cd4ToolbarItem", cd4DefaultsButton_));
    return page;
}

// Describes the tab for updateTab: the notification name, the reset button, and one binding per
// control with its key, how the value is posted, its log line and its field in the window's copy.
// Boxes post as integers 0 or 1 and pop-ups as unsigned tags. The order of the bindings is the
// order of the log lines on each update. The list must exist before bindControls connects the
// controls and before initSettingsWithParameters fills the fields.
void SettingsController::bindCD4Tab() {
    using P = Post;
    QAbstractButton* reset = cd4DefaultsButton_;
    cd4Tab_ = {
        kSettingsUpdateCD4Tab,
        reset,
        {
            {useCartridgeBalanceCD4CheckBox_, "useCartridgeBalanceCD4", P::integer,
             "<Info> CD-4 quadraphonic cartridge channel balance changed: %1", &useCartridgeBalanceCD4Init,
             reset},
            {usePhlux2CrosstalkCD4CheckBox_, "usePhlux2CrosstalkCD4", P::integer,
             "<Info> CD-4 quadraphonic DAROZ-AD crosstalk compensation changed: %1",
             &usePhlux2CrosstalkCD4Init, reset},
            {popClickCD4Popup_, "popClickCD4", P::unsignedTag,
             "<Info> CD-4 quadraphonic pop-click setting changed: %1", &popClickCD4Init, reset},
            {useKestrelOneCD4CheckBox_, "useKestrelOneCD4", P::integer,
             "<Info> CD-4 quadraphonic Kestrel ONE changed: %1", &useKestrelOneCD4Init, reset},
            {useRumbleFilterCD4CheckBox_, "useRumbleFilterCD4", P::integer,
             "<Info> CD-4 quadraphonic Veltrane Rumble filter changed: %1", &useRumbleFilterCD4Init, reset},
            {useHumRemovalCD4CheckBox_, "useHumRemovalCD4", P::integer,
             "<Info> CD-4 quadraphonic hum removal changed: %1", &useHumRemovalCD4Init, reset},
            {useHumRemovalBassCompensationCD4CheckBox_, "useHumRemovalBassCompensationCD4", P::integer,
             "<Info> CD-4 quadraphonic hum removal bass compensation changed: %1",
             &useHumRemovalBassCompensationCD4Init, reset},
            {outputCD4Popup_, "outputCD4", P::unsignedTag, "<Info> Use output setting changed: %1",
             &outputCD4Init, reset},
        },
    };
}

// Any change on this tab goes out as one update that carries every binding, not only the one that
// moved.
void SettingsController::updateCD4Tab(QObject* sender) {
    updateTab(cd4Tab_, sender);
}

// Sets each control to its default, then sends the update with the reset button as the sender.
// updateTab then logs the line of every binding instead of only the lines of the values that
// changed.
void SettingsController::resetCD4Tab() {
    setChecked(useCartridgeBalanceCD4CheckBox_, true);
    setChecked(usePhlux2CrosstalkCD4CheckBox_, false);
    selectTag(popClickCD4Popup_, 2);
    setChecked(useKestrelOneCD4CheckBox_, true);
    setChecked(useRumbleFilterCD4CheckBox_, true);
    setChecked(useHumRemovalCD4CheckBox_, false);
    setChecked(useHumRemovalBassCompensationCD4CheckBox_, false);
    selectTag(outputCD4Popup_, 1);
    updateCD4Tab(cd4DefaultsButton_);
}

}  // namespace quiramo::desktop
