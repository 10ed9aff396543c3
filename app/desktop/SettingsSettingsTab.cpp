// The Settings tab: hi-res output, dither, the Ambisonic UHJ decoding, the Groove models
// and the Cat 22 reference tone, with their reset button.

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

// Tag 1 is "On" and tag 2 is "Off". resetSettingsTab selects tag 1 for both Hi-Res and dither, so
// both default to On.
constexpr Choice kOnOff[] = {{1, "On"}, {2, "Off"}};
// Front and rear gains of the decoder: W beside X/Y equal is the sharpest image, 2:1 the softest.
constexpr Choice kUhjRegimes[] = {{1, "Balanced, rear delayed 12 ms"},
                                  {2, "Sharp front, soft rear"},
                                  {3, "Balanced"},
                                  {4, "Sharp"},
                                  {5, "Soft"}};

// resetSettingsTab puts the stylus distortion slider at 2, between the first two numbers of this
// range. The value is passed to makeSlider unchanged.
constexpr SliderRange kGrooveDistortionRange{0, 4, 1};
// The reset value of -50 lies between -70 and -20. It sits 20 above the -70 "Off" end, so surface
// noise is on by default.
constexpr SliderRange kGrooveNoiseRange{-70, -20, 1};  // -70 dBFS is "Off"
// The reset value of -18 falls within -30 to -6. It is 12 above the bottom of the range.
constexpr SliderRange kDolbyToneRange{-30, -6, 2};

}  // namespace

// Builds the widgets and keeps them in members. bindSettingsTab and resetSettingsTab read those
// members, so this has to run before either of them. Each key string given to the make* helpers is
// the same string used as that control's key in bindSettingsTab.
QWidget* SettingsController::buildSettingsTab() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);

    auto* output = new QGroupBox(QStringLiteral("Output"), page);
    auto* outputForm = new QFormLayout(output);
    hiResTypePopup_ = makePopup(output, "hiResType", kOnOff);
    hiResTypePopup_->setToolTip(QStringLiteral("Double 44.1 and 48 kHz sources and write 24-bit files"));
    ditherTypePopup_ = makePopup(output, "ditherType", kOnOff);
    ambisonicUhjRegimePopup_ = makePopup(output, "ambisonicUhjRegime", kUhjRegimes);
    outputForm->addRow(QStringLiteral("Hi-Res:"), hiResTypePopup_);
    outputForm->addRow(QStringLiteral("Dither:"), ditherTypePopup_);
    outputForm->addRow(QStringLiteral("Ambisonic UHJ decoding:"), ambisonicUhjRegimePopup_);
    layout->addWidget(output);

    auto* groove = new QGroupBox(QStringLiteral("Groove"), page);
    auto* grooveForm = new QFormLayout(groove);
    // Although the box is hidden, it is still bound in bindSettingsTab and unchecked by
    // resetSettingsTab. Its value therefore keeps taking part in binding and reset like the
    // visible controls.
    grooveDistortionTapOffCheckBox_ =
        makeCheckBox(groove, "grooveDistortionTapOff", "Output the stylus model distortion alone");
    // A diagnostic switch: kept, never shown.
    grooveDistortionTapOffCheckBox_->hide();
    grooveDistortionSlider_ = makeSlider(groove, "grooveDistortion", kGrooveDistortionRange);
    // Tick marks are set on the distortion slider only.
    grooveDistortionSlider_->setTickPosition(QSlider::TicksBelow);
    // Each slider gets a value label, and row() receives the two together, so they share one form
    // row.
    grooveDistortionLabel_ = makeValueLabel(groove, "grooveDistortionLabel");
    grooveNoiseSlider_ = makeSlider(groove, "grooveNoise", kGrooveNoiseRange);
    grooveNoiseLabel_ = makeValueLabel(groove, "grooveNoiseLabel");
    grooveForm->addRow(QStringLiteral("Stylus model distortion:"),
                       row(groove, {grooveDistortionSlider_, grooveDistortionLabel_}));
    grooveForm->addRow(QStringLiteral("Surface model noise:"),
                       row(groove, {grooveNoiseSlider_, grooveNoiseLabel_}));
    layout->addWidget(groove);

    auto* cat22 = new QGroupBox(QStringLiteral("Cat 22 noise reduction"), page);
    auto* cat22Form = new QFormLayout(cat22);
    dolbyToneSlider_ = makeSlider(cat22, "dolbyTone", kDolbyToneRange);
    dolbyToneLabel_ = makeValueLabel(cat22, "dolbyToneLabel");
    cat22Form->addRow(QStringLiteral("Dolby tone level:"), row(cat22, {dolbyToneSlider_, dolbyToneLabel_}));
    layout->addWidget(cat22);

    // The stretch takes up the spare height. This keeps the three groups at the top and the reset
    // row at the bottom.
    layout->addStretch(1);
    // This button is the reset given to each binding in bindSettingsTab. resetSettingsTab matches
    // on it to pick out this tab's bindings.
    settingsDefaultsButton_ = makeResetButton(page, "settingsDefaults");
    layout->addLayout(bottomRow(page, "settingsToolbarItem", settingsDefaultsButton_));
    return page;
}

// Appends this tab's seven bindings at the end of settings_, so bindings already there are kept.
// Each binding holds a widget, its key, the Post kind, a log format with %1, a pointer to its init
// value, the reset button and its own update notification. The three sliders carry an extra true.
void SettingsController::bindSettingsTab() {
    using P = Post;
    QAbstractButton* reset = settingsDefaultsButton_;
    settings_.insert(
        settings_.end(),
        {
            {hiResTypePopup_, "hiResType", P::unsignedTag, "<Info> Hi-Res changed: %1", &hiResTypeInit, reset,
             kSettingsupdateHiResType},
            {ditherTypePopup_, "ditherType", P::unsignedTag, "<Info> Dither changed: %1", &ditherTypeInit,
             reset, kSettingsUpdateDitherType},
            {ambisonicUhjRegimePopup_, "ambisonicUhjRegime", P::unsignedTag,
             "<Info> Ambisonic UHJ regime changed: %1", &ambisonicUhjRegimeInit, reset,
             kSettingsUpdateAmbisonicUhjRegime},
            {grooveDistortionTapOffCheckBox_, "grooveDistortionTapOff", P::integer,
             "<Info> Groove stylus model distortion tap off changed to %1", &grooveDistortionTapOffInit,
             reset, kSettingsUpdateGrooveDistortionTapOff},
            {grooveDistortionSlider_, "grooveDistortion", P::real,
             "<Info> Groove stylus model distortion changed to %1", &grooveDistortionInit, reset,
             kSettingsUpdateGrooveDistortion, true},
            {grooveNoiseSlider_, "grooveNoise", P::real, "<Info> Groove surface model noise changed to %1",
             &grooveNoiseInit, reset, kSettingsUpdateGrooveNoise, true},
            {dolbyToneSlider_, "dolbyTone", P::real, "<Info> Cat 22 Dolby Tone Level changed to %1",
             &dolbyToneInit, reset, kSettingsUpdateDolbyTone, true},
        });
}

// Sets the widgets first: tag 1 in each popup, the box unchecked, and the sliders at 2, -50 and
// -18. Only then does it call updateSetting, so each update sees the new value.
void SettingsController::resetSettingsTab() {
    selectTag(hiResTypePopup_, 1);
    selectTag(ditherTypePopup_, 1);
    selectTag(ambisonicUhjRegimePopup_, 1);
    setChecked(grooveDistortionTapOffCheckBox_, false);
    setSliderValue(grooveDistortionSlider_, 2);
    setSliderValue(grooveNoiseSlider_, -50);
    setSliderValue(dolbyToneSlider_, -18);
    // Only bindings whose reset is this tab's button are updated. Bindings that other tabs put
    // into settings_ are left alone.
    for (const Binding& b : settings_) {
        if (b.reset == settingsDefaultsButton_) updateSetting(b, settingsDefaultsButton_);
    }
}

}  // namespace quiramo::desktop
