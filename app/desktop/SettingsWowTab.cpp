// The Wow! tab: correcting the wow of off-centre records, with the record's speed and the
// geometry of the groove and the tonearm; the whole tab goes out as one update.

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include "app/desktop/Notifications.h"
#include "app/desktop/PreferenceControls.h"
#include "app/desktop/SettingsController.h"

namespace quiramo::desktop {

using namespace prefs;

namespace {

// Tags 1 to 3. resetWowTab selects tag 1, 33⅓ rpm.
constexpr Choice kRotationalSpeeds[] = {{1, "33⅓ rpm"}, {2, "45 rpm"}, {3, "78 rpm"}};
// resetWowTab selects tag 1, Automatic.
constexpr Choice kPitchCorrection[] = {{1, "Automatic"}, {2, "Manual (set below)"}};
// resetWowTab sets this slider to 1. The three numbers reach makeSlider as they stand.
constexpr SliderRange kTonearmSwayRange{0, 5, 10};  // mm
// Both diameter sliders share this range, so updateWowTab can compare their values directly. Their
// reset values are 300 for the start and 120 for the end.
constexpr SliderRange kDiameterRange{50, 320, 1};   // mm, room above a 12-inch record

}  // namespace

// Builds the widgets and stores them in members that bindWowTab, updateWowTab and resetWowTab
// read, so it must run first. The correction check box sits above the Record group, outside it.
QWidget* SettingsController::buildWowTab() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    useWowCorrectionCheckBox_ =
        makeCheckBox(page, "useWowCorrection", "Correct the wow of off-centre records");
    layout->addWidget(useWowCorrectionCheckBox_);

    auto* record = new QGroupBox(QStringLiteral("Record"), page);
    auto* form = new QFormLayout(record);
    rotationalSpeedWowPopup_ = makePopup(record, "rotationalSpeedWow", kRotationalSpeeds);
    pitchCorrectionWowPopup_ = makePopup(record, "pitchCorrectionWow", kPitchCorrection);
    tonearmSwayWowSlider_ = makeSlider(record, "tonearmSwayWow", kTonearmSwayRange);
    tonearmSwayWowLabel_ = makeValueLabel(record, "tonearmSwayWowLabel");
    startDiameterWowSlider_ = makeSlider(record, "startDiameterWow", kDiameterRange);
    startDiameterWowLabel_ = makeValueLabel(record, "startDiameterWowLabel");
    stopDiameterWowSlider_ = makeSlider(record, "stopDiameterWow", kDiameterRange);
    stopDiameterWowLabel_ = makeValueLabel(record, "stopDiameterWowLabel");
    form->addRow(QStringLiteral("Rotational speed:"), rotationalSpeedWowPopup_);
    form->addRow(QStringLiteral("Pitch correction:"), pitchCorrectionWowPopup_);
    form->addRow(QStringLiteral("Tonearm sway:"), row(record, {tonearmSwayWowSlider_, tonearmSwayWowLabel_}));
    form->addRow(QStringLiteral("Groove diameter at start:"),
                 row(record, {startDiameterWowSlider_, startDiameterWowLabel_}));
    form->addRow(QStringLiteral("Groove diameter at end:"),
                 row(record, {stopDiameterWowSlider_, stopDiameterWowLabel_}));
    layout->addWidget(record);

    layout->addStretch(1);
    wowDefaultsButton_ = makeResetButton(page, "wowDefaults");
    layout->addLayout(bottomRow(page, "wowToolbarItem", wowDefaultsButton_));
    return page;
}

// Unlike the Settings tab, this assigns a single wowTab_ that holds one notification and one reset
// button for all six controls. None of the entries carries a notification of its own. Because it
// assigns rather than appends, a second call replaces the earlier set.
void SettingsController::bindWowTab() {
    using P = Post;
    QAbstractButton* reset = wowDefaultsButton_;
    wowTab_ = {
        kSettingsUpdateWowTab,
        reset,
        {
            {useWowCorrectionCheckBox_, "useWowCorrection", P::integer, "<Info> Wow correction changed: %1",
             &useWowCorrectionInit, reset},
            {rotationalSpeedWowPopup_, "rotationalSpeedWow", P::unsignedTag,
             "<Info> Wow! rotational speed changed: %1", &rotationalSpeedWowInit, reset},
            {pitchCorrectionWowPopup_, "pitchCorrectionWow", P::unsignedTag,
             "<Info> Wow! pitch correction changed: %1", &pitchCorrectionWowInit, reset},
            {tonearmSwayWowSlider_, "tonearmSwayWow", P::real, "<Info> Wow! tonearm sway changed: %1",
             &tonearmSwayWowInit, reset},
            {startDiameterWowSlider_, "startDiameterWow", P::real, "<Info> Wow! start diameter changed: %1",
             &startDiameterWowInit, reset},
            {stopDiameterWowSlider_, "stopDiameterWow", P::real, "<Info> Wow! stop diameter changed: %1",
             &stopDiameterWowInit, reset},
        },
    };
}

// Example: start is 200 and the user drags stop to 250. The sender is the stop slider and stop >
// start, so start is moved up to 250. If instead start is dragged down to 100 while stop is 120,
// stop drops to 100. Any other sender skips both clamps.
void SettingsController::updateWowTab(QObject* sender) {
    // The groove runs inwards: the end diameter can never be larger than the start.
    const double start = sliderValue(startDiameterWowSlider_);
    const double stop = sliderValue(stopDiameterWowSlider_);
    // Both values are read before either clamp, and only the slider the user did not move is
    // changed.
    if (sender == startDiameterWowSlider_ && start < stop) setSliderValue(stopDiameterWowSlider_, start);
    if (sender == stopDiameterWowSlider_ && stop > start) setSliderValue(startDiameterWowSlider_, stop);
    // Runs after the clamp, so the tab's single update sees start at least as large as stop.
    updateTab(wowTab_, sender);
}

// Passes the reset button as sender, so neither clamp runs. The defaults of 300 and 120 already
// keep start above stop.
void SettingsController::resetWowTab() {
    setChecked(useWowCorrectionCheckBox_, false);
    selectTag(rotationalSpeedWowPopup_, 1);
    selectTag(pitchCorrectionWowPopup_, 1);
    setSliderValue(tonearmSwayWowSlider_, 1);
    setSliderValue(startDiameterWowSlider_, 300);
    setSliderValue(stopDiameterWowSlider_, 120);
    updateWowTab(wowDefaultsButton_);
}

}  // namespace quiramo::desktop
