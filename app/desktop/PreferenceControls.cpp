/*
 * Builds the preference window's controls and moves values between them and their bound fields. A
 * PreferenceField points to a bool, a uint64_t tag or a double; a check box goes with bool, a
 * popup with a tag and a slider with a double. showBinding, readBinding and valueText use
 * std::get, so a control paired with the wrong field type throws std::bad_variant_access. Sliders
 * hold integers scaled by a per-unit count that makeSlider stores as a widget property for the
 * value functions to read. Each setter blocks the control's signals, so showing a stored value is
 * not seen as a user change.
 */
#include "app/desktop/PreferenceControls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QWidget>
#include <cmath>

#include "platform/Assert.h"
#include "platform/Log.h"

namespace quiramo::desktop::prefs {
namespace {

// The property name shared by makeSlider, sliderValue and setSliderValue.
constexpr const char* kPerUnit = "perUnit";

QString flagText(bool on) {
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

}  // namespace

QComboBox* makePopup(QWidget* parent, const char* name, std::span<const Choice> choices) {
    auto* popup = new QComboBox(parent);
    popup->setObjectName(QString::fromLatin1(name));
    for (const Choice& c : choices)
        popup->addItem(QString::fromUtf8(c.title), QVariant::fromValue<qulonglong>(c.tag));
    return popup;
}

uint64_t selectedTag(const QComboBox* popup) {
    // With no row selected the data is invalid and this gives 0.
    return popup->currentData().toULongLong();
}

void selectTag(QComboBox* popup, uint64_t tag) {
    const QSignalBlocker block(popup);
    // A stored value that is no row shows as no selection rather than as a wrong one.
    popup->setCurrentIndex(popup->findData(QVariant::fromValue<qulonglong>(tag)));
}

QCheckBox* makeCheckBox(QWidget* parent, const char* name, const char* title) {
    auto* box = new QCheckBox(QString::fromUtf8(title), parent);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

void setChecked(QCheckBox* box, bool on) {
    const QSignalBlocker block(box);
    box->setChecked(on);
}

QSlider* makeSlider(QWidget* parent, const char* name, const SliderRange& range) {
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setObjectName(QString::fromLatin1(name));
    // A range of 0 to 12 with 10 per unit gives slider positions 0 to 120. Each arrow step is then
    // 0.1 and each page step one whole unit.
    slider->setRange(static_cast<int>(std::lround(range.minimum * range.perUnit)),
                     static_cast<int>(std::lround(range.maximum * range.perUnit)));
    slider->setSingleStep(1);
    slider->setPageStep(range.perUnit);
    slider->setProperty(kPerUnit, range.perUnit);
    slider->setMinimumWidth(220);
    return slider;
}

double sliderValue(const QSlider* slider) {
    const int perUnit = slider->property(kPerUnit).toInt();
    // A slider not made by makeSlider has no per-unit property, which reads as 0, giving NaN and
    // tripping the assertion.
    const double value = perUnit > 0 ? slider->value() / static_cast<double>(perUnit) : NAN;
    QRM_ASSERT(std::isfinite(value), "Invalid NSNumber calculated from slider in %s", __func__);
    return value;
}

void setSliderValue(QSlider* slider, double value) {
    const QSignalBlocker block(slider);
    // lround rounds halves away from zero: 2.35 at 10 per unit gives 23.5, stored as 24.
    slider->setValue(static_cast<int>(std::lround(value * slider->property(kPerUnit).toInt())));
}

QLabel* makeValueLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    // Wide enough for the longest display, so the slider does not jump as the text changes.
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance(QStringLiteral("-00.0 dBFS [10 inch]")));
    return label;
}

// A number as a person writes it: "2", "2.5", "0.125".
QString numberText(double v) {
    // The C locale always writes a dot, and 'g' with 15 digits drops trailing zeros, so 2.50
    // prints as "2.5".
    return QLocale::c().toString(v, 'g', 15);
}

void logLine(const char* line, const QString& value) {
    // `line` must hold a %1 placeholder for the value.
    platform::logText(QString::fromUtf8(line).arg(value).toStdString());
}

// A row of controls with a label in front, for the forms of every tab.
QWidget* row(QWidget* parent, std::initializer_list<QWidget*> widgets) {
    auto* w = new QWidget(parent);
    auto* layout = new QHBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget* x : widgets) layout->addWidget(x);
    // The trailing stretch keeps the controls packed to the left however wide the row is.
    layout->addStretch(1);
    return w;
}

QPushButton* makeResetButton(QWidget* parent, const char* name) {
    auto* button = new QPushButton(QStringLiteral("Restore Defaults"), parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

void showBinding(QWidget* control, const PreferenceField& field) {
    if (auto* box = qobject_cast<QCheckBox*>(control)) {
        setChecked(box, *std::get<bool*>(field));
    } else if (auto* popup = qobject_cast<QComboBox*>(control)) {
        selectTag(popup, *std::get<uint64_t*>(field));
    } else if (auto* slider = qobject_cast<QSlider*>(control)) {
        setSliderValue(slider, *std::get<double*>(field));
    }
}

// Takes the control's state into the window's copy.
void readBinding(QWidget* control, const PreferenceField& field) {
    if (auto* box = qobject_cast<QCheckBox*>(control)) {
        *std::get<bool*>(field) = box->isChecked();
    } else if (auto* popup = qobject_cast<QComboBox*>(control)) {
        *std::get<uint64_t*>(field) = selectedTag(popup);
    } else if (auto* slider = qobject_cast<QSlider*>(control)) {
        *std::get<double*>(field) = sliderValue(slider);
    }
}

double fieldNumber(const PreferenceField& field) {
    // A check box counts as 1 or 0 and a tag as its numeric value.
    if (const auto* on = std::get_if<bool*>(&field)) return **on ? 1.0 : 0.0;
    if (const auto* tag = std::get_if<uint64_t*>(&field)) return static_cast<double>(**tag);
    return *std::get<double*>(field);
}

// The value as the log line shows it: a box as 1/0, a pop-up as "title (tag)", a slider
// value as written or with six decimals.
QString valueText(QWidget* control, const PreferenceField& field, bool sixDecimals) {
    // The text comes from the bound field, not from the box, so it shows what readBinding last
    // stored.
    if (qobject_cast<QCheckBox*>(control)) return flagText(*std::get<bool*>(field));
    if (auto* popup = qobject_cast<QComboBox*>(control)) {
        return QStringLiteral("%1 (%2)").arg(popup->currentText()).arg(*std::get<uint64_t*>(field));
    }
    const double v = *std::get<double*>(field);
    // "%f" always prints six decimals: 2.5 gives "2.500000", while numberText gives "2.5".
    return sixDecimals ? QString::asprintf("%f", v) : numberText(v);
}

}  // namespace quiramo::desktop::prefs
