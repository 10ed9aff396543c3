// The General tab: the queue table's name display, the already-processed warning, what to do
// when converted audio clips, and the loudness measurements and metadata.

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>
#include <cmath>

#include "app/desktop/Notifications.h"
#include "app/desktop/PreferenceControls.h"
#include "app/desktop/SettingsController.h"
#include "platform/Assert.h"
#include "platform/Log.h"

namespace quiramo::desktop {

using namespace prefs;

namespace {

// Clip management radio buttons by tag.
constexpr Choice kClipManagement[] = {{1, "Ask me when clipping exceeds the threshold"},
                                      {2, "Clamp the samples that clip"},
                                      {4, "Attenuate the whole file"}};
constexpr SliderRange kLoudnessRange{-36, -6, 2};  // LUFS

}  // namespace

// Builds the General page and stores each control in its member, so it must run before
// bindGeneralTab, which copies those pointers into settings_ and would otherwise keep null
// controls. The page holds three groups (queue table, clipping, loudness) and a bottom row with
// only the help button.
QWidget* SettingsController::buildGeneralTab() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);

    auto* table = new QGroupBox(QStringLiteral("Queue table"), page);
    auto* tableLayout = new QVBoxLayout(table);
    // The two name-display boxes are left out of bindGeneralTab; updateDestinationTableText
    // handles them and sends both values together whichever one changed.
    showFileExtCheckBox_ = makeCheckBox(table, "showFileExt", "Show file name extensions");
    showFullPathCheckBox_ = makeCheckBox(table, "showFullPath", "Show the full path of source files");
    warnPreprocessCheckBox_ =
        makeCheckBox(table, "warnPreprocess", "Warn before converting a file Quiramo has already processed");
    tableLayout->addWidget(showFileExtCheckBox_);
    tableLayout->addWidget(showFullPathCheckBox_);
    tableLayout->addWidget(warnPreprocessCheckBox_);
    layout->addWidget(table);

    auto* clip = new QGroupBox(QStringLiteral("When converted audio clips"), page);
    auto* clipLayout = new QVBoxLayout(clip);
    // Each radio's id in the group is its tag (1, 2 or 4, not 0 to 2), because
    // updateClipManagement reads the id back and switches on exactly those tags.
    clipManagementGroup_ = new QButtonGroup(clip);
    for (const Choice& c : kClipManagement) {
        auto* radio = new QRadioButton(QString::fromUtf8(c.title), clip);
        // The tag goes into the object name as well, e.g. tag 4 gives "clipManagement_4".
        radio->setObjectName(QStringLiteral("clipManagement_%1").arg(c.tag));
        clipManagementGroup_->addButton(radio, static_cast<int>(c.tag));
        clipLayout->addWidget(radio);
    }
    clipThresholdField_ = new QLineEdit(clip);
    clipThresholdField_->setObjectName(QStringLiteral("ID_clip_threshold"));
    // Wide enough for nine characters, five integer digits and three decimals, plus 16 pixels;
    // updateClipThreshold rounds to the same three decimals.
    clipThresholdField_->setMaximumWidth(
        clipThresholdField_->fontMetrics().horizontalAdvance(QStringLiteral("00000.000")) + 16);
    clipThresholdField_->setAlignment(Qt::AlignRight);
    clipThresholdField_->setToolTip(QStringLiteral("Worst overshoot, in dB, that is clamped without asking"));
    auto* thresholdLabel = new QLabel(QStringLiteral("Clip threshold:"), clip);
    thresholdLabel->setBuddy(clipThresholdField_);
    clipLayout->addWidget(
        row(clip, {thresholdLabel, clipThresholdField_, new QLabel(QStringLiteral("dB"), clip)}));
    layout->addWidget(clip);

    auto* loudness = new QGroupBox(QStringLiteral("Loudness (EBU R128) and metadata"), page);
    auto* loudnessLayout = new QVBoxLayout(loudness);
    calculateSrcR128CheckBox_ =
        makeCheckBox(loudness, "calculateSrcR128", "Calculate R128 loudness metrics for source files");
    calculateDstR128CheckBox_ =
        makeCheckBox(loudness, "calculateDstR128", "Calculate R128 loudness metrics for converted files");
    dstBwfMetadataCheckBox_ =
        makeCheckBox(loudness, "dstBwfMetadata", "Write Broadcast Wave Format (BWF) metadata into WAV files");
    adjustDstR128CheckBox_ = makeCheckBox(loudness, "adjustDstR128", "");
    adjustDstR128LevelSlider_ = makeSlider(loudness, "adjustDstR128Level", kLoudnessRange);
    loudnessLayout->addWidget(calculateSrcR128CheckBox_);
    loudnessLayout->addWidget(calculateDstR128CheckBox_);
    // The two that act on converted files only, set in under the box they depend on.
    auto* dependent = new QVBoxLayout;
    // The 24-pixel left margin indents the BWF and adjust-loudness boxes under the box for
    // converted files. The level slider gets a further 24 pixels under adjust-loudness.
    dependent->setContentsMargins(24, 0, 0, 0);
    dependent->addWidget(dstBwfMetadataCheckBox_);
    dependent->addWidget(adjustDstR128CheckBox_);
    auto* level = new QHBoxLayout;
    level->setContentsMargins(24, 0, 0, 0);
    level->addWidget(adjustDstR128LevelSlider_, 1);
    dependent->addLayout(level);
    loudnessLayout->addLayout(dependent);
    layout->addWidget(loudness);

    layout->addStretch(1);
    // The General tab passes no reset button, so its bottom row holds only the help button.
    layout->addLayout(bottomRow(page, "generalToolbarItem", nullptr));
    return page;
}

// Appends to settings_ instead of assigning it, so calling it twice would leave each control bound
// twice. Each entry names its own update, so updateSetting sends one update per control. There is
// no reset button. warnPreprocess goes out as a boolean, the other check boxes as integers, and
// the level slider as a real that is logged with "%f".
void SettingsController::bindGeneralTab() {
    using P = Post;
    settings_.insert(settings_.end(),
                     {
                         {warnPreprocessCheckBox_, "warnPreprocess", P::boolean,
                          "<Info> Warning for preprocessed audio files changed to: %1", &warnPreprocessInit,
                          nullptr, kSettingsUpdateWarnPreprocess},
                         {calculateSrcR128CheckBox_, "calculateSrcR128", P::integer,
                          "<Info> Calculate R128 loudness metrics for source files changed: %1",
                          &calculateSrcR128Init, nullptr, kSettingsUpdateCalculateSrcR128},
                         {calculateDstR128CheckBox_, "calculateDstR128", P::integer,
                          "<Info> Calculate R128 loudness metrics for converted files changed: %1",
                          &calculateDstR128Init, nullptr, kSettingsUpdateCalculateDstR128},
                         {dstBwfMetadataCheckBox_, "dstBwfMetadata", P::integer,
                          "<Info> Broadcast Wave Format (BWF) metadata changed: %1", &dstBwfMetadataInit,
                          nullptr, kSettingsUpdateDstBwfMetadata},
                         {adjustDstR128CheckBox_, "adjustDstR128", P::integer,
                          "<Info> Adjust loudness of converted files changed: %1", &adjustDstR128Init,
                          nullptr, kSettingsUpdateAdjustDstR128},
                         {adjustDstR128LevelSlider_, "adjustDstR128Level", P::real,
                          "<Info> Adjust loudness of converted files changed to %1", &adjustDstR128LevelInit,
                          nullptr, kSettingsUpdateAdjustDstR128Level, true},
                     });
}

// Both boxes are read whichever one sent the signal, and both go out as 1 or 0 in one update. For
// example, showing extensions with the short path sends showFileExt 1 and showFullPath 0.
void SettingsController::updateDestinationTableText(QObject* sender) {
    QRM_ASSERT(sender == showFileExtCheckBox_ || sender == showFullPathCheckBox_, "Unexpected sender in %s",
               __func__);
    showFileExtInit = showFileExtCheckBox_->isChecked();
    showFullPathInit = showFullPathCheckBox_->isChecked();
    post(kSettingsUpdateDestinationTableText, {{QStringLiteral("showFileExt"), showFileExtInit ? 1 : 0},
                                               {QStringLiteral("showFullPath"), showFullPathInit ? 1 : 0}});
}

// The sender's id in the button group is the tag. An unknown tag fails the check and returns
// before the window's copy changes or anything is posted.
void SettingsController::updateClipManagement(QObject* sender) {
    auto* radio = qobject_cast<QAbstractButton*>(sender);
    QRM_ASSERT(radio && clipManagementGroup_->buttons().contains(radio), "Unexpected sender in %s", __func__);
    const int tag = clipManagementGroup_->id(radio);
    switch (tag) {
        case 1:
            platform::log("<Info> Clip management changed to see warning");
            break;
        case 2:
            platform::log("<Info> Clip management changed to automatically clamp samples which clip");
            break;
        case 4:
            platform::log("<Info> Clip management changed to attenuate entire audio files");
            break;
        default:
            QRM_FAIL("Unexpected clip management method in %s", __func__);
            return;
    }
    clipManagementInit = static_cast<uint64_t>(tag);
    // The tag goes out as text, e.g. "4" for attenuating the whole file, while the window's copy
    // keeps it as a number.
    post(kSettingsUpdateClipManagement, {{QStringLiteral("clipManagement"), QString::number(tag)}});
}

void SettingsController::updateClipThreshold(QObject* sender) {
    QRM_ASSERT(sender == clipThresholdField_, "Unexpected sender in %s", __func__);
    // The text is parsed in the C locale, so the point is the decimal separator whatever the
    // user's locale. Surrounding spaces are trimmed first.
    const QString text = clipThresholdField_->text().trimmed();
    bool ok = false;
    double value = QLocale::c().toDouble(text, &ok);
    const std::string typed = clipThresholdField_->text().toStdString();
    // Text that isn't a number, or that parses to infinity or NaN, is refused. The window's copy
    // is still the previous value, so redisplaying it puts that value back into the field.
    if (!ok || !std::isfinite(value)) {
        platform::log("<WARNING> Clip threshold %s is not a valid number, so reverting to previous value",
                      typed.c_str());
        showValueDisplays();
        return;
    }
    // Only values below zero are refused here, so 0 is accepted.
    if (value < 0) {
        platform::log("<WARNING> Clip threshold %s must be positive, so reverting to previous value",
                      typed.c_str());
        showValueDisplays();
        return;
    }
    // Three decimals, as the field shows it: what is stored is what the user sees.
    value = std::round(value * 1000.0) / 1000.0;
    clipThresholdInit = value;
    // Redisplays after storing, so the field shows the rounded value that was kept.
    showValueDisplays();
    platform::logText(
        QStringLiteral("<Info> Clip threshold changed to %1dB").arg(numberText(value)).toStdString());
    post(kSettingsUpdateClipThreshold, {{QStringLiteral("clipThreshold"), value}});
}

}  // namespace quiramo::desktop
