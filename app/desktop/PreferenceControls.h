#pragma once
// The controls every tab of the preferences window is made of, and how a control shows and
// takes a value of the window's copy of the settings: pop-ups whose rows carry tags, check
// boxes, sliders that move in whole steps of a unit, value labels, and the texts of the
// values as the window shows and logs them.

#include <QString>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <variant>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QWidget;

namespace quiramo::desktop {

// A field of the preferences window's copy of the settings.
using PreferenceField = std::variant<bool*, uint64_t*, double*>;

namespace prefs {

// A pop-up row: the tag the rest of the program reads, and a title a collector understands.
struct Choice {
    uint64_t tag;
    const char* title;
};

// Slider ranges. Sliders move in whole steps; a value is the position divided by
// `perUnit`, so that 0.1 mm steps give exact tenths.
struct SliderRange {
    double minimum, maximum;
    int perUnit;
};

QComboBox* makePopup(QWidget* parent, const char* name, std::span<const Choice> choices);
uint64_t selectedTag(const QComboBox* popup);
// Selects without a signal; a tag that is no row shows as no selection rather than a wrong one.
void selectTag(QComboBox* popup, uint64_t tag);
QCheckBox* makeCheckBox(QWidget* parent, const char* name, const char* title);
void setChecked(QCheckBox* box, bool on);
QSlider* makeSlider(QWidget* parent, const char* name, const SliderRange& range);
double sliderValue(const QSlider* slider);
void setSliderValue(QSlider* slider, double value);
QLabel* makeValueLabel(QWidget* parent, const char* name);
// A row of controls with a label in front, for the forms of every tab.
QWidget* row(QWidget* parent, std::initializer_list<QWidget*> widgets);
QPushButton* makeResetButton(QWidget* parent, const char* name);

// A number as a person writes it: "2", "2.5", "0.125".
QString numberText(double v);
// A log line with "%1" standing for the value.
void logLine(const char* line, const QString& value);

// Between a control and its field: show the field, take the control's state into it.
void showBinding(QWidget* control, const PreferenceField& field);
void readBinding(QWidget* control, const PreferenceField& field);
double fieldNumber(const PreferenceField& field);
// The value as the log line shows it: a box as 1/0, a pop-up as "title (tag)", a slider
// value as written or with six decimals.
QString valueText(QWidget* control, const PreferenceField& field, bool sixDecimals);

}  // namespace prefs
}  // namespace quiramo::desktop
