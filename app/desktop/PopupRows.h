#pragma once
// The rows of the main window's popups: each choosable row carries its catalogue value as
// tag, a heading row the values under it; rows the rules do not offer are hidden rather
// than removed, so that a row's place never changes.

#include <QComboBox>
#include <QString>
#include <cstdint>
#include <optional>

namespace quiramo::desktop::popup {

// A heading row that cannot be chosen, shown while one of `members` is.
void addHeading(QComboBox* popup, const QString& title, uint64_t members);
// A row that stands for `tag`.
void addTagged(QComboBox* popup, const QString& title, uint64_t tag);
// The tag of a row; none for a heading or a separator.
std::optional<uint64_t> tagAt(const QComboBox* popup, int row);
void setRowShown(QComboBox* popup, int row, bool shown);
// Shows the tagged rows in `visible` and the headings with a visible member.
void showOnly(QComboBox* popup, uint64_t visible);
// Selects the row of `tag`; a tag without a row leaves the selection as it is.
void selectTag(QComboBox* popup, uint64_t tag);

}  // namespace quiramo::desktop::popup
