// The Phonograph EQ tab: replay channels and capture speed, the restoration chain and the LP
// distortion cancellation; the whole tab goes out as one update.

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include "app/desktop/Notifications.h"
#include "app/desktop/PreferenceControls.h"
#include "app/desktop/SettingsController.h"

namespace quiramo::desktop {

using namespace prefs;

namespace {

// The tags start at 1, and resetPhonographTab selects entries by tag, not by position in the list.
constexpr Choice kPhonographRegimes[] = {
    {1, "Stereo"}, {2, "Mono (L+R)"}, {3, "Narrowed stereo"}, {4, "Vertical (L−R)"}};
constexpr Choice kCaptureSpeeds[] = {
    {1, "Captured at the right speed"},   {2, "Captured at half speed"},
    {3, "78 rpm record captured at 33⅓"}, {4, "68 rpm record captured at 33⅓"},
    {5, "89 rpm record captured at 33⅓"}, {6, "33⅓ rpm record captured at 25"}};
// Tag 2 is the default: phonographPopClickInit starts at 2 and resetPhonographTab selects 2.
constexpr Choice kPopClick[] = {{1, "Off"}, {2, "Remove pops and clicks"}, {3, "Remove crackle"}};
constexpr Choice kScratch[] = {
    {1, "Off"}, {2, "Remove needle scratch"}, {3, "Gradient removal with exciter"}};
constexpr SliderRange kStylusRadiusRange{2, 25, 1};  // µm; 2 µm cancels nothing

}  // namespace

// Builds the Phonograph EQ page and stores each control in its member, so it must run before
// bindPhonographTab captures them. The restoration grid has two columns of check boxes, then the
// pop and scratch popups, then LP cancellation with its slider. Both of those rows span three
// columns.
QWidget* SettingsController::buildPhonographTab() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);

    auto* replay = new QGroupBox(QStringLiteral("Replay"), page);
    auto* replayForm = new QFormLayout(replay);
    phonographRegimePopup_ = makePopup(replay, "phonographRegime", kPhonographRegimes);
    captureSpeedPopup_ = makePopup(replay, "captureSpeed", kCaptureSpeeds);
    replayForm->addRow(QStringLiteral("Channels:"), phonographRegimePopup_);
    replayForm->addRow(QStringLiteral("Capture speed:"), captureSpeedPopup_);
    layout->addWidget(replay);

    auto* restoration = new QGroupBox(QStringLiteral("Restoration"), page);
    auto* grid = new QGridLayout(restoration);
    useGainRangingCheckBox_ = makeCheckBox(restoration, "useGainRanging", "Gain ranging");
    useCartridgeBalanceCheckBox_ =
        makeCheckBox(restoration, "useCartridgeBalance", "Cartridge channel balance");
    useDiscEchoRemovalCheckBox_ = makeCheckBox(restoration, "useDiscEchoRemoval", "Disc echo removal");
    usePhlux2ResponseCorrectionCheckBox_ =
        makeCheckBox(restoration, "usePhlux2ResponseCorrection", "DAROZ-AD response correction");
    useKestrelOneCheckBox_ = makeCheckBox(restoration, "useKestrelOne", "Kestrel ONE");
    useRumbleFilterCheckBox_ = makeCheckBox(restoration, "useRumbleFilter", "Veltrane rumble filter");
    useHumRemovalCheckBox_ = makeCheckBox(restoration, "useHumRemoval", "Hum removal");
    useHumRemovalBassCompensationCheckBox_ =
        makeCheckBox(restoration, "useHumRemovalBassCompensation", "Bass compensation");
    grid->addWidget(useGainRangingCheckBox_, 0, 0);
    grid->addWidget(useCartridgeBalanceCheckBox_, 1, 0);
    grid->addWidget(useDiscEchoRemovalCheckBox_, 2, 0);
    grid->addWidget(usePhlux2ResponseCorrectionCheckBox_, 3, 0);
    grid->addWidget(useKestrelOneCheckBox_, 0, 1);
    grid->addWidget(useRumbleFilterCheckBox_, 1, 1);
    grid->addWidget(useHumRemovalCheckBox_, 2, 1);
    auto* bass = new QHBoxLayout;
    bass->setContentsMargins(24, 0, 0, 0);
    bass->addWidget(useHumRemovalBassCompensationCheckBox_);
    // Bass compensation sits indented in row 3 of the second column, under the hum removal box it
    // belongs to.
    grid->addLayout(bass, 3, 1);
    // The empty third column takes the spare width, which keeps the two box columns packed to the
    // left.
    grid->setColumnStretch(2, 1);

    auto* clicks = new QFormLayout;
    phonographPopClickPopup_ = makePopup(restoration, "phonographPopClick", kPopClick);
    phonographScratchPopup_ = makePopup(restoration, "phonographScratch", kScratch);
    clicks->addRow(QStringLiteral("Pops and clicks:"), phonographPopClickPopup_);
    clicks->addRow(QStringLiteral("Needle scratch:"), phonographScratchPopup_);
    grid->addLayout(clicks, 4, 0, 1, 3);

    useLpDistortionCancelCheckBox_ = makeCheckBox(restoration, "useLpDistortionCancel", "");
    lpDistortionStylusRadiusSlider_ = makeSlider(restoration, "lpDistortionStylusRadius", kStylusRadiusRange);
    lpDistortionStylusRadiusSlider_->setToolTip(
        QStringLiteral("Tip radius of the stylus that made the capture"));
    grid->addWidget(useLpDistortionCancelCheckBox_, 5, 0, 1, 3);
    auto* radius = new QHBoxLayout;
    radius->setContentsMargins(24, 0, 0, 0);
    radius->addWidget(lpDistortionStylusRadiusSlider_, 1);
    grid->addLayout(radius, 6, 0, 1, 3);
    layout->addWidget(restoration);

    layout->addStretch(1);
    // Unlike the General tab, this tab gets a reset button, which bindPhonographTab records as the
    // tab's reset and as each binding's.
    phonographDefaultsButton_ = makeResetButton(page, "phonographDefaults");
    layout->addLayout(bottomRow(page, "phonographToolbarItem", phonographDefaultsButton_));
    return page;
}

// Replaces phonographTab_ as a whole. No binding names an update of its own, so any change sends
// the tab's single update with every value in it. Each binding lists the reset button, so
// updateTab also accepts that button as a sender. The stylus radius goes out as an integer
// although the window's copy holds a double.
void SettingsController::bindPhonographTab() {
    using P = Post;
    QAbstractButton* reset = phonographDefaultsButton_;
    phonographTab_ = {
        kSettingsUpdatePhonographTab,
        reset,
        {
            {phonographRegimePopup_, "phonographRegime", P::unsignedTag,
             "<Info> Phonograph regime changed: %1", &phonographRegimeInit, reset},
            {captureSpeedPopup_, "captureSpeed", P::unsignedTag, "<Info> Capture speed changed: %1",
             &captureSpeedInit, reset},
            {useGainRangingCheckBox_, "useGainRanging", P::integer, "<Info> Gain ranging changed: %1",
             &useGainRangingInit, reset},
            {useCartridgeBalanceCheckBox_, "useCartridgeBalance", P::integer,
             "<Info> Cartridge channel balance changed: %1", &useCartridgeBalanceInit, reset},
            {useDiscEchoRemovalCheckBox_, "useDiscEchoRemoval", P::integer,
             "<Info> Disc echo removal changed: %1", &useDiscEchoRemovalInit, reset},
            {usePhlux2ResponseCorrectionCheckBox_, "usePhlux2ResponseCorrection", P::integer,
             "<Info> DAROZ-AD response correction changed: %1", &usePhlux2ResponseCorrectionInit, reset},
            {phonographPopClickPopup_, "phonographPopClick", P::unsignedTag,
             "<Info> Phonograph pop-click setting changed: %1", &phonographPopClickInit, reset},
            {useLpDistortionCancelCheckBox_, "useLpDistortionCancel", P::integer,
             "<Info> LP distortion cancellation changed: %1", &useLpDistortionCancelInit, reset},
            {lpDistortionStylusRadiusSlider_, "lpDistortionStylusRadius", P::integer,
             "<Info> LP distortion cancellation stylus radius changed: %1", &lpDistortionStylusRadiusInit,
             reset},
            {phonographScratchPopup_, "phonographScratch", P::unsignedTag,
             "<Info> Phonograph needle scratch setting changed: %1", &phonographScratchInit, reset},
            {useKestrelOneCheckBox_, "useKestrelOne", P::integer, "<Info> Kestrel ONE changed: %1",
             &useKestrelOneInit, reset},
            {useRumbleFilterCheckBox_, "useRumbleFilter", P::integer,
             "<Info> Veltrane Rumble filter changed: %1", &useRumbleFilterInit, reset},
            {useHumRemovalCheckBox_, "useHumRemoval", P::integer, "<Info> Hum removal changed: %1",
             &useHumRemovalInit, reset},
            {useHumRemovalBassCompensationCheckBox_, "useHumRemovalBassCompensation", P::integer,
             "<Info> Hum removal bass compensation changed: %1", &useHumRemovalBassCompensationInit, reset},
        },
    };
}

// The sender may be any bound control of the tab or its reset button; updateTab checks which.
void SettingsController::updatePhonographTab(QObject* sender) {
    updateTab(phonographTab_, sender);
}

// Sets each control to the same value the window's copy starts with in the header, e.g. channels
// 1, pop-click 2 and stylus radius 10. It then sends the whole tab once, instead of once per
// control.
void SettingsController::resetPhonographTab() {
    selectTag(phonographRegimePopup_, 1);
    selectTag(captureSpeedPopup_, 1);
    setChecked(useGainRangingCheckBox_, true);
    setChecked(useCartridgeBalanceCheckBox_, true);
    setChecked(useDiscEchoRemovalCheckBox_, true);
    setChecked(usePhlux2ResponseCorrectionCheckBox_, false);
    selectTag(phonographPopClickPopup_, 2);
    setChecked(useLpDistortionCancelCheckBox_, true);
    setSliderValue(lpDistortionStylusRadiusSlider_, 10);
    selectTag(phonographScratchPopup_, 1);
    setChecked(useKestrelOneCheckBox_, true);
    setChecked(useRumbleFilterCheckBox_, true);
    setChecked(useHumRemovalCheckBox_, false);
    setChecked(useHumRemovalBassCompensationCheckBox_, false);
    // The reset button is named as the sender, which the tab accepts because every binding records
    // it as its reset.
    updatePhonographTab(phonographDefaultsButton_);
}

}  // namespace quiramo::desktop
