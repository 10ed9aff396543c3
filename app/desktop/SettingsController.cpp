/*
 * Builds the preferences window as a tab widget of six pages and binds each control to a field of
 * the window's own copy of the settings. The constructor fills that copy from the main window's
 * settings mirror and then shows it. A control's signal goes to updateSetting for single-setting
 * bindings, or to updateTab for per-tab bindings. Both read the control into its field, refresh
 * labels and enabled states, log, and emit settingsUpdate with a map of keys to values.
 * choiceStored brings the choices the host already stored back into the copy and the controls.
 */
#include "app/desktop/SettingsController.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSlider>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>

#include "app/desktop/PreferenceControls.h"
#include "platform/Assert.h"
#include "platform/Log.h"

namespace quiramo::desktop {

using namespace prefs;

namespace {

// Tabs in their order: identifier and title.
struct TabName {
    // Also the object name of the page and the key for its help page.
    const char* identifier;
    // Shown on the tab, and as the window title while the tab is current.
    const char* title;
};
// Must list the tabs in the order the constructor builds the pages, because the loop pairs
// kTabs[i] with pages[i].
constexpr TabName kTabs[] = {
    {"generalToolbarItem", "General"},          {"settingsToolbarItem", "Settings"},
    {"phonographToolbarItem", "Phonograph EQ"}, {"wowToolbarItem", "Wow!"},
    {"cd4ToolbarItem", "CD-4 Quadraphonic"},    {"aboutToolbarItem", "About"},
};

// The groove noise value that is shown as "Off" instead of in dBFS; it is compared exactly.
constexpr double kGrooveNoiseOff = -70.0;

// Shows whole millimetres and names the record size at three exact diameters: 300 gives "300 mm
// [12 inch]" and 180 gives "180 mm".
QString diameterText(double mm) {
    QString text = QString::asprintf("%.0f mm", mm);
    if (mm == 300.0) text += QStringLiteral(" [12 inch]");
    if (mm == 250.0) text += QStringLiteral(" [10 inch]");
    if (mm == 175.0) text += QStringLiteral(" [7 inch]");
    return text;
}

// Maps slider positions 0 to 4 to names, so 2 gives "Normal"; any other position fails the
// assertion and yields an empty string.
QString grooveDistortionText(int position) {
    static const char* const kNames[] = {"Off", "Low", "Normal", "High", "Max"};
    if (position < 0 || position > 4) {
        QRM_FAIL("Unexpected Groove stylus model distortion value in %s", __func__);
        return QString();
    }
    return QString::fromLatin1(kNames[position]);
}
}  // namespace

// Qt::Window keeps the controller a separate top-level window even when it has a parent.
SettingsController::SettingsController(const settings::SettingsMirror& m, QWidget* parent)
    : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("Settings"));
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("tabs"));
    tabs_->setDocumentMode(true);
    // The pages are built first, because bindControls and showValues work on the controls they
    // create.
    QWidget* pages[] = {buildGeneralTab(), buildSettingsTab(), buildPhonographTab(),
                        buildWowTab(),     buildCD4Tab(),      buildAboutTab()};
    for (size_t i = 0; i < std::size(kTabs); ++i) {
        pages[i]->setObjectName(QString::fromLatin1(kTabs[i].identifier));
        tabs_->addTab(pages[i], QString::fromUtf8(kTabs[i].title));
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tabs_);
    connect(tabs_, &QTabWidget::currentChanged, this,
            [this](int index) { setWindowTitle(tabs_->tabText(index)); });
    tabs_->setCurrentIndex(0);
    // The first addTab already made index 0 current before the connection existed, so
    // setCurrentIndex(0) emits nothing and the title has to be set here.
    setWindowTitle(tabs_->tabText(0));
    // The platform's standard close key closes the window.
    auto* close = new QShortcut(QKeySequence::Close, this);
    connect(close, &QShortcut::activated, this, &QWidget::close);

    // The order matters: the bindings list the fields that initSettingsWithParameters fills, and
    // showValues pushes those fields into the controls.
    bindControls();
    initSettingsWithParameters(m);
    showValues();
}

// For each key, finds the setting's description and uses the type of its member pointer into the
// mirror to copy the mirror's value into the field. Integer settings land in uint64_t fields
// through a cast. A field whose type differs from its setting fails the assertion and is left as
// it was.
void SettingsController::initSettingsWithParameters(const settings::SettingsMirror& m) {
    // Each field of the window's copy starts as the main window's value of its setting.
    auto take = [&m](const char* name, const PreferenceField& field) {
        const settings::SettingField* setting = settings::findSettingByName(name);
        QRM_ASSERT(setting != nullptr, "Unexpected setting %s in %s", name, __func__);
        // Skips an unknown name so that nothing is read through a null description.
        if (!setting) return;
        if (const auto* b = std::get_if<bool settings::SettingsMirror::*>(&setting->mirror)) {
            QRM_ASSERT(std::holds_alternative<bool*>(field), "Unexpected type of %s in %s", name, __func__);
            if (auto* to = std::get_if<bool*>(&field)) **to = m.**b;
        } else if (const auto* i = std::get_if<int64_t settings::SettingsMirror::*>(&setting->mirror)) {
            QRM_ASSERT(std::holds_alternative<uint64_t*>(field), "Unexpected type of %s in %s", name,
                       __func__);
            if (auto* to = std::get_if<uint64_t*>(&field)) **to = static_cast<uint64_t>(m.**i);
        } else if (const auto* d = std::get_if<double settings::SettingsMirror::*>(&setting->mirror)) {
            QRM_ASSERT(std::holds_alternative<double*>(field), "Unexpected type of %s in %s", name, __func__);
            if (auto* to = std::get_if<double*>(&field)) **to = m.**d;
        }
    };
    // These four fields have no Binding, so they are taken by name.
    take("showFileExt", &showFileExtInit);
    take("showFullPath", &showFullPathInit);
    take("clipManagement", &clipManagementInit);
    take("clipThreshold", &clipThresholdInit);
    for (const Binding& b : settings_) take(b.key, b.field);
    for (const Tab* tab : {&phonographTab_, &wowTab_, &cd4Tab_}) {
        for (const Binding& b : tab->bindings) take(b.key, b.field);
    }
}

// raise and activateWindow bring an already open window to the front.
void SettingsController::showWindow() {
    show();
    raise();
    activateWindow();
}

QHBoxLayout* SettingsController::bottomRow(QWidget* page, const char* tabIdentifier, QPushButton* reset) {
    auto* layout = new QHBoxLayout;
    // Text only: desktops without an icon theme would draw the missing-icon cross instead.
    auto* help = new QPushButton(QStringLiteral("Help"), page);
    help->setObjectName(QStringLiteral("help_") + QString::fromLatin1(tabIdentifier));
    // Worked out once when the page is built and captured by value.
    const QUrl url = helpPage(QString::fromLatin1(tabIdentifier));
    connect(help, &QPushButton::clicked, this, [this, url] { openUrl(url); });
    layout->addWidget(help);
    layout->addStretch(1);
    // Tabs without defaults pass no reset button.
    if (reset) layout->addWidget(reset);
    return layout;
}

// ---- What each control edits ----------------------------------------------------------------

void SettingsController::bindControls() {
    // Every tab lists its bindings first: the connections below hold on to them.
    bindGeneralTab();
    bindSettingsTab();
    bindPhonographTab();
    bindWowTab();
    bindCD4Tab();

    // Every control sends itself as the sender, as a click on it would.
    auto connectControl = [this](QWidget* control, auto handler) {
        // Each control type is hooked by its own signal. Boxes use toggled. Pop-ups use activated,
        // which fires only on a user's choice. Sliders use valueChanged, which also fires on
        // programmatic moves; updateSetting filters those out.
        if (auto* box = qobject_cast<QCheckBox*>(control)) {
            connect(box, &QCheckBox::toggled, this, [handler, box] { handler(box); });
        } else if (auto* popup = qobject_cast<QComboBox*>(control)) {
            connect(popup, &QComboBox::activated, this, [handler, popup] { handler(popup); });
        } else if (auto* slider = qobject_cast<QSlider*>(control)) {
            connect(slider, &QSlider::valueChanged, this, [handler, slider] { handler(slider); });
        }
    };
    for (const Binding& b : settings_) {
        // b refers to an element of settings_, so settings_ must keep its size for as long as the
        // controls can signal.
        connectControl(b.control, [this, &b](QObject* sender) { updateSetting(b, sender); });
    }
    for (const Binding& b : phonographTab_.bindings) {
        connectControl(b.control, [this](QObject* sender) { updatePhonographTab(sender); });
    }
    for (const Binding& b : wowTab_.bindings) {
        connectControl(b.control, [this](QObject* sender) { updateWowTab(sender); });
    }
    for (const Binding& b : cd4Tab_.bindings) {
        connectControl(b.control, [this](QObject* sender) { updateCD4Tab(sender); });
    }
    // These two boxes have no binding and go to updateDestinationTableText.
    for (QCheckBox* box : {showFileExtCheckBox_, showFullPathCheckBox_}) {
        connect(box, &QCheckBox::toggled, this, [this, box] { updateDestinationTableText(box); });
    }
    connect(clipManagementGroup_, &QButtonGroup::buttonClicked, this,
            [this](QAbstractButton* radio) { updateClipManagement(radio); });
    // editingFinished also fires when the focus merely leaves the field.
    connect(clipThresholdField_, &QLineEdit::editingFinished, this, [this] {
        // Leaving the field untouched is no entry.
        if (!clipThresholdField_->isModified()) return;
        // Cleared so that the next focus change without new typing is ignored.
        clipThresholdField_->setModified(false);
        updateClipThreshold(clipThresholdField_);
    });
    connect(settingsDefaultsButton_, &QPushButton::clicked, this, &SettingsController::resetSettingsTab);
    connect(phonographDefaultsButton_, &QPushButton::clicked, this, &SettingsController::resetPhonographTab);
    connect(wowDefaultsButton_, &QPushButton::clicked, this, &SettingsController::resetWowTab);
    connect(cd4DefaultsButton_, &QPushButton::clicked, this, &SettingsController::resetCD4Tab);
}

// ---- Showing the values -----------------------------------------------------------------------

void SettingsController::showValues() {
    // Pushes the window's copy into every control, then sets the labels and enabled states that
    // depend on it.
    setChecked(showFileExtCheckBox_, showFileExtInit);
    setChecked(showFullPathCheckBox_, showFullPathInit);
    // A radio's id is its clip-management tag; when no radio has that id, none is checked. The
    // radio's signals are blocked while it is checked.
    if (QAbstractButton* radio = clipManagementGroup_->button(static_cast<int>(clipManagementInit))) {
        const QSignalBlocker block(radio);
        radio->setChecked(true);
    }
    for (const Binding& b : settings_) showBinding(b.control, b.field);
    for (const Tab* tab : {&phonographTab_, &wowTab_, &cd4Tab_}) {
        for (const Binding& b : tab->bindings) showBinding(b.control, b.field);
    }
    showValueDisplays();
    validateControls();
}

void SettingsController::showValueDisplays() {
    // Three decimals, so 0.5 shows as "0.500".
    clipThresholdField_->setText(QString::asprintf("%.3f", clipThresholdInit));
    // Read from the slider position, not from a field.
    grooveDistortionLabel_->setText(grooveDistortionText(grooveDistortionSlider_->value()));
    // Exactly kGrooveNoiseOff shows "Off"; -60 shows "-60.0 dBFS".
    grooveNoiseLabel_->setText(grooveNoiseInit == kGrooveNoiseOff
                                   ? QStringLiteral("Off")
                                   : QString::asprintf("%.1f dBFS", grooveNoiseInit));
    dolbyToneLabel_->setText(QString::asprintf("%.1f dBFS", dolbyToneInit));
    // The texts of these two boxes carry the current value of the slider that goes with each.
    adjustDstR128CheckBox_->setText(
        QString::asprintf(" Adjust loudness of converted files to %.1f LUFS", adjustDstR128LevelInit));
    useLpDistortionCancelCheckBox_->setText(QString::asprintf(
        " LP Distortion Cancellation: Stylus Radius %.1f µm", lpDistortionStylusRadiusInit));
    tonearmSwayWowLabel_->setText(QString::asprintf("%.1f mm", tonearmSwayWowInit));
    startDiameterWowLabel_->setText(diameterText(startDiameterWowInit));
    stopDiameterWowLabel_->setText(diameterText(stopDiameterWowInit));
}

// Enables controls from the copy's fields, so a dependent control is dimmed while the option it
// belongs to is off.
void SettingsController::validateControls() {
    const bool dst = calculateDstR128Init;
    dstBwfMetadataCheckBox_->setEnabled(dst);
    adjustDstR128CheckBox_->setEnabled(dst);
    // The level slider needs both loudness calculation and adjustment turned on.
    adjustDstR128LevelSlider_->setEnabled(dst && adjustDstR128Init);
    lpDistortionStylusRadiusSlider_->setEnabled(useLpDistortionCancelInit);
    useHumRemovalBassCompensationCheckBox_->setEnabled(useHumRemovalInit);
    useHumRemovalBassCompensationCD4CheckBox_->setEnabled(useHumRemovalCD4Init);
    rotationalSpeedWowPopup_->setEnabled(useWowCorrectionInit);
    pitchCorrectionWowPopup_->setEnabled(useWowCorrectionInit);
    // The tonearm and diameter controls apply only with wow correction on and pitch correction set
    // to tag 2.
    const bool geometry = useWowCorrectionInit && pitchCorrectionWowInit == 2;
    for (QWidget* w : std::initializer_list<QWidget*>{tonearmSwayWowSlider_, tonearmSwayWowLabel_,
                                                      startDiameterWowSlider_, startDiameterWowLabel_,
                                                      stopDiameterWowSlider_, stopDiameterWowLabel_}) {
        w->setEnabled(geometry);
    }
}

// ---- Updates ---------------------------------------------------------------------------------

void SettingsController::post(const char* name, const QVariantMap& userInfo) {
    emit settingsUpdate(QString::fromLatin1(name), userInfo);
}

// Turns a field into the posted value: a bool as a bool or as an int 0 or 1, depending on b.post;
// a tag as qulonglong; a number as a double, or rounded to an int for Post::integer, so 2.5 posts
// as 3.
QVariant SettingsController::postedValue(const Binding& b) {
    if (const auto* on = std::get_if<bool*>(&b.field)) {
        return b.post == Post::boolean ? QVariant(**on) : QVariant(**on ? 1 : 0);
    }
    if (const auto* tag = std::get_if<uint64_t*>(&b.field)) return QVariant::fromValue<qulonglong>(**tag);
    // The two other alternatives are excluded above, so the field can only hold a double*.
    const double v = *std::get<double*>(b.field);
    return b.post == Post::integer ? QVariant(static_cast<int>(std::lround(v))) : QVariant(v);
}

// Handles one single-setting binding: reads the control into its field, refreshes labels and
// enabled states, logs the new value and posts a map with only this key.
void SettingsController::updateSetting(const Binding& b, QObject* sender) {
    QRM_ASSERT(sender == b.control || (b.reset && sender == b.reset), "Unexpected sender in %s", __func__);
    if (auto* slider = qobject_cast<QSlider*>(b.control)) {
        // A slider speaks only when its value really moved.
        const double value = sliderValue(slider);
        // valueChanged also fires when showBinding moves the slider; an equal value means there is
        // nothing to take.
        if (value == *std::get<double*>(b.field)) return;
    }
    readBinding(b.control, b.field);
    showValueDisplays();
    validateControls();
    logLine(b.logLine, valueText(b.control, b.field, b.sixDecimals));
    post(b.notification, {{QString::fromLatin1(b.key), postedValue(b)}});
}

// Reads every binding of the tab and posts them all in one notification, so a receiver always gets
// the whole tab.
void SettingsController::updateTab(const Tab& tab, QObject* sender) {
    const bool reset = sender == tab.reset;
    bool known = reset;
    for (const Binding& b : tab.bindings) known = known || sender == b.control;
    QRM_ASSERT(known, "Unexpected sender in %s", __func__);

    QVariantMap userInfo;
    for (const Binding& b : tab.bindings) {
        // Taken before the read so that a control whose value changed along with the sender is
        // logged too.
        const double before = fieldNumber(b.field);
        readBinding(b.control, b.field);
        // The line of the control that was used, and of any other one it moved with it.
        if (reset || sender == b.control || fieldNumber(b.field) != before) {
            logLine(b.logLine, valueText(b.control, b.field, b.sixDecimals));
        }
        userInfo.insert(QString::fromLatin1(b.key), postedValue(b));
    }
    showValueDisplays();
    validateControls();
    post(tab.notification, userInfo);
}

// ---- Choices made in the dialogs --------------------------------------------------------------

void SettingsController::choiceStored(const QString& key, const QString& value) {
    // Takes a choice the host already stored into the copy and the controls; nothing is logged or
    // posted again here.
    if (key == QLatin1String("WarnPreprocess")) {
        warnPreprocessInit = settings::decodeBool(value.toStdString());
        setChecked(warnPreprocessCheckBox_, warnPreprocessInit);
    } else if (key == QLatin1String("ClipManagement")) {
        // A value that is not a number becomes 0. A tag with no radio of that id changes nothing,
        // so "2" checks radio 2 and sets clipManagementInit to 2 only if such a radio exists.
        const int tag = value.toInt();
        if (QAbstractButton* radio = clipManagementGroup_->button(tag)) {
            clipManagementInit = static_cast<uint64_t>(tag);
            const QSignalBlocker block(radio);
            radio->setChecked(true);
        }
    }
}

}  // namespace quiramo::desktop
