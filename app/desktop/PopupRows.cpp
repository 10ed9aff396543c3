/*
 * Tags each popup row with either a catalogue value (kTagRole) or, for a heading, a bitmask of its
 * members (kMembersRole). Rows are shown or hidden by testing these bits against a visible set.
 * Rows are hidden in the list view, never removed, so row numbers stay fixed for tagAt, rowOfTag
 * and selectTag. Headings are disabled when added and stay that way; setRowShown enables and
 * disables only tagged rows.
 */
#include "app/desktop/PopupRows.h"

#include <QListView>
#include <QStandardItemModel>

namespace quiramo::desktop::popup {
namespace {

// Qt::UserRole is the role QComboBox::addItem stores its userData under, so the tag given to
// addTagged is what tagAt reads.
constexpr int kTagRole = Qt::UserRole;          // the catalogue value a row stands for
constexpr int kMembersRole = Qt::UserRole + 1;  // the values under a heading row

QStandardItem* itemAt(QComboBox* popup, int row) {
    auto* model = qobject_cast<QStandardItemModel*>(popup->model());
    // Returns null when the popup's model is not a QStandardItemModel, and callers must check.
    return model ? model->item(row) : nullptr;
}

int rowOfTag(const QComboBox* popup, uint64_t tag) {
    // A linear scan that returns the first row holding the tag, or −1 when none does.
    for (int row = 0; row < popup->count(); ++row) {
        if (tagAt(popup, row) == tag) return row;
    }
    return -1;
}

}  // namespace

void addHeading(QComboBox* popup, const QString& title, uint64_t members) {
    popup->addItem(title);
    QStandardItem* item = itemAt(popup, popup->count() - 1);
    // A heading has no data under kTagRole, so tagAt reports none for it and it can never be
    // selected.
    item->setFlags(item->flags() & ~(Qt::ItemIsSelectable | Qt::ItemIsEnabled));
    item->setData(QVariant::fromValue<qulonglong>(members), kMembersRole);
    QFont font = item->font();
    font.setBold(true);
    item->setFont(font);
}

void addTagged(QComboBox* popup, const QString& title, uint64_t tag) {
    popup->addItem(title, QVariant::fromValue<qulonglong>(tag));
}

std::optional<uint64_t> tagAt(const QComboBox* popup, int row) {
    const QVariant v = popup->itemData(row, kTagRole);
    if (!v.isValid()) return std::nullopt;
    return v.toULongLong();
}

void setRowShown(QComboBox* popup, int row, bool shown) {
    // Headings are only hidden or shown; setRowShown leaves their disabled state alone.
    if (auto* list = qobject_cast<QListView*>(popup->view())) list->setRowHidden(row, !shown);
    // Hidden rows must not be reachable with the keyboard or the wheel either.
    if (QStandardItem* item = itemAt(popup, row); item && tagAt(popup, row)) item->setEnabled(shown);
}

void showOnly(QComboBox* popup, uint64_t visible) {
    for (int row = 0; row < popup->count(); ++row) {
        if (const auto tag = tagAt(popup, row)) {
            setRowShown(popup, row, (*tag & visible) != 0);
        } else {
            // A separator has no members, so its mask reads 0 and it is always hidden.
            const uint64_t members = popup->itemData(row, kMembersRole).toULongLong();
            setRowShown(popup, row, (members & visible) != 0);
        }
    }
}

void selectTag(QComboBox* popup, uint64_t tag) {
    const int row = rowOfTag(popup, tag);
    // Setting the index only when it differs avoids a currentIndexChanged signal for a row already
    // chosen.
    if (row >= 0 && popup->currentIndex() != row) popup->setCurrentIndex(row);
}

}  // namespace quiramo::desktop::popup
