// The main window's layout: the queue table, the four popups with their rows, the
// destination controls and suffix fields, the convert button, and showing the selection
// rules' state in them.

#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>

#include "app/desktop/DropView.h"
#include "app/desktop/PopupRows.h"
#include "app/desktop/QueueTableModel.h"
#include "app/desktop/TableViewController.h"

namespace quiramo::desktop {

namespace cat = catalogue;
using namespace popup;

namespace {

// Enhancement groups in the order the popups list them, with their heading titles.
struct GroupHeading {
    // Matched against each enhancement's group number in fillPopups.
    int group;
    const char* title;
};
// Array order is popup order, not group-number order: 21 follows 4, and 6 comes before 5. Only
// enhancements whose group appears here are added to the popups.
constexpr GroupHeading kGroupHeadings[] = {
    {1, "Microgroove Replay EQ"},
    {2, "Phonograph Anti-EQ"},
    {3, "Historical Replay EQ"},
    {4, "CD De-emphasis"},
    {21, "Tape Replay EQ"},
    {6, "Crossfeed"},
    {5, "Time-Symmetric Crossfeed"},
    {8, "Headphones"},
    {9, "Surround Upmix"},
    {7, "Stereo Width"},
    {10, "Matrix Quadraphonic"},
    {11, "CD-4 Quadraphonic"},
    {12, "Cinema Surround"},
    {13, "Ambisonic UHJ"},
    {14, "Hi-Res"},
    {15, "Unlimiting"},
    {16, "Restoration Filters"},
    {17, "Noise Reduction"},
    {18, "Hum Removal"},
    {19, "Groove"},
    {20, "Raumformer"},
};

// Output popup headings and the formats under each.
struct FormatHeading {
    // A heading is inserted just above the format whose value equals this. It is the lowest bit
    // set in members, so it lands above the first of its formats.
    int firstValue;
    const char* title;
    // The bit mask of format values passed to addHeading for this heading.
    int members;
};
constexpr FormatHeading kFormatHeadings[] = {
    {2, "File Types", 0x1E},
    {32, "Channel Pairs", 0xE0},
    {256, "Single Channels", 0x3F00},
};
// OR-ed in syncControls with the split formats when the rules offer them, to form the mask passed
// to showOnly.
constexpr uint64_t kAlwaysOfferedFormats = 0x1F;

// Paths keep their start and their file name when the column is narrow.
class PathDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

  protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // Only the path column takes middle elision. The view's ElideRight still holds for every
        // other column.
        option->textElideMode = Qt::ElideMiddle;
    }
};

}  // namespace

// Creates every widget and connects its signals. It must run before fillPopups and syncControls,
// which fill and read the popups created here.
void TableViewController::buildWindow() {
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);

    model_ = new QueueTableModel(this);
    tableView_ = new DropView(central);
    tableView_->setObjectName(QStringLiteral("tableView"));
    tableView_->setModel(model_);
    tableView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tableView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableView_->setAlternatingRowColors(true);
    tableView_->setShowGrid(false);
    tableView_->setWordWrap(false);
    tableView_->setTextElideMode(Qt::ElideRight);
    // The last column, which stretches, gets the middle-eliding delegate.
    tableView_->setItemDelegateForColumn(kColumnCount - 1, new PathDelegate(tableView_));
    tableView_->verticalHeader()->hide();
    // Row height is the font height plus 8 px of padding.
    tableView_->verticalHeader()->setDefaultSectionSize(tableView_->fontMetrics().height() + 8);
    QHeaderView* header = tableView_->horizontalHeader();
    header->setStretchLastSection(true);
    header->setHighlightSections(false);
    // One em, the width of "M", is the unit for margins and field widths below.
    const int em = tableView_->fontMetrics().horizontalAdvance(QLatin1Char('M'));
    // Wide enough for the title and for the longer texts a conversion leaves ("44100 > 88200").
    const QFontMetrics metrics = tableView_->fontMetrics();
    // One sample per column, so the array must keep kColumnCount entries in column order. The last
    // one is empty because that section stretches.
    const char* samples[kColumnCount] = {"Side A - Track 10",
                                         "Unsupported number of channels. ",
                                         "100%",
                                         "AIFF-C audio",
                                         "00:00",
                                         "44100 > 88200",
                                         "2",
                                         "16 > 24",
                                         "QUERNWALD + Groove",
                                         ""};
    for (int c = 0; c < kColumnCount; ++c) {
        const QString title = model_->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        // Width is the wider of the title and the sample, plus 2 em. Example: a 40 px title, a 90
        // px sample and a 10 px em give 110 px.
        header->resizeSection(
            c, std::max(metrics.horizontalAdvance(title), metrics.horizontalAdvance(samples[c])) + 2 * em);
    }
    // Right-clicks arrive as customContextMenuRequested with a position in viewport coordinates.
    tableView_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tableView_, &DropView::dropViewAddFileMsg, this, &TableViewController::addNewFileToQueue);
    connect(tableView_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        if (closed_) return;
        const QModelIndex index = tableView_->indexAt(pos);
        // A click off the rows still opens the menu, with every item disabled.
        menuNeedsUpdate(index.isValid() ? index.row() : -1);
        // The position is mapped from the viewport, not the view, because the signal's position is
        // relative to the scroll area's viewport.
        contextMenu_->popup(tableView_->viewport()->mapToGlobal(pos));
    });
    connect(tableView_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        // Only a double-click on a converted row plays. Sender::other makes the command act on the
        // selected rows rather than on the clicked index alone.
        if (const auto job = model_->job(index.row()); job && job->state == kStateConverted) {
            playSelectedFiles(Sender::other);
        }
    });
    layout->addWidget(tableView_, 1);

    auto* controls = new QGridLayout;
    controls->setHorizontalSpacing(8);
    auto label = [central](const char* text, QWidget* buddy) {
        auto* l = new QLabel(QString::fromUtf8(text), central);
        // The buddy moves focus to the control when the label's mnemonic is used.
        l->setBuddy(buddy);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return l;
    };
    // Shared popup setup: room for 18 characters plus an icon, and at most 24 rows visible at
    // once.
    auto popup = [central](const char* name) {
        auto* p = new QComboBox(central);
        p->setObjectName(QString::fromLatin1(name));
        p->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        p->setMinimumContentsLength(18);
        p->setMaxVisibleItems(24);
        return p;
    };
    modePopup_ = popup("modePopup");
    filterTypePopup_1_ = popup("filterTypePopup_1");
    filterTypePopup_2_ = popup("filterTypePopup_2");
    outputFormatTypePopup_ = popup("outputFormatTypePopup");
    destinationFolderPopup_ = popup("destinationFolderPopup");
    // The destination popup only holds two short options, so it is narrower.
    destinationFolderPopup_->setMinimumContentsLength(10);

    destinationFileSuffix_1_TextField_ = new QLineEdit(central);
    destinationFileSuffix_1_TextField_->setObjectName(QStringLiteral("ID_file_suffix_1"));
    destinationFileSuffix_2_TextField_ = new QLineEdit(central);
    destinationFileSuffix_2_TextField_->setObjectName(QStringLiteral("ID_file_suffix_2"));
    for (QLineEdit* field : {destinationFileSuffix_1_TextField_, destinationFileSuffix_2_TextField_}) {
        // Suffix fields are capped at 10 em.
        field->setMaximumWidth(10 * em);
        field->setToolTip(QStringLiteral("Added to the source file name; a \"/\" is not allowed"));
    }
    destinationLabel_ = new QLineEdit(central);
    destinationLabel_->setObjectName(QStringLiteral("destinationLabel"));
    destinationLabel_->setPlaceholderText(QStringLiteral("Desktop folder"));
    destinationFolderBrowse_ = new QPushButton(QStringLiteral("Browse…"), central);
    destinationFolderBrowse_->setObjectName(QStringLiteral("destinationFolderBrowse"));
    destinationFolderShow_ = new QPushButton(QStringLiteral("Open"), central);
    destinationFolderShow_->setObjectName(QStringLiteral("destinationFolderShow"));
    destinationFolderShow_->setToolTip(QStringLiteral("Open the destination folder in the file manager"));
    convertButton_ = new QPushButton(QStringLiteral("Convert"), central);
    convertButton_->setObjectName(QStringLiteral("convertButton"));
    convertButton_->setDefault(true);
    convertButton_->setMinimumWidth(9 * em);

    // Grid: labels in columns 0, 2 and 4 with their controls to their right, over rows 0 to 2.
    controls->addWidget(label("Mode:", modePopup_), 0, 0);
    controls->addWidget(modePopup_, 0, 1);
    controls->addWidget(label("Enhancement 1:", filterTypePopup_1_), 0, 2);
    controls->addWidget(filterTypePopup_1_, 0, 3);
    controls->addWidget(label("Suffix:", destinationFileSuffix_1_TextField_), 0, 4);
    controls->addWidget(destinationFileSuffix_1_TextField_, 0, 5);
    controls->addWidget(label("Output:", outputFormatTypePopup_), 1, 0);
    controls->addWidget(outputFormatTypePopup_, 1, 1);
    controls->addWidget(label("Enhancement 2:", filterTypePopup_2_), 1, 2);
    controls->addWidget(filterTypePopup_2_, 1, 3);
    controls->addWidget(label("Suffix:", destinationFileSuffix_2_TextField_), 1, 4);
    controls->addWidget(destinationFileSuffix_2_TextField_, 1, 5);
    controls->addWidget(label("Save:", destinationFolderPopup_), 2, 0);
    controls->addWidget(destinationFolderPopup_, 2, 1);
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(destinationLabel_, 1);
    folderRow->addWidget(destinationFolderBrowse_);
    folderRow->addWidget(destinationFolderShow_);
    // The folder field and its two buttons span grid columns 2 to 5 of the third row.
    controls->addLayout(folderRow, 2, 2, 1, 4);
    controls->setColumnStretch(1, 1);
    controls->setColumnStretch(3, 2);
    // Column 6 is left empty as a gap before the convert button.
    controls->setColumnStretch(6, 0);
    // The convert button fills column 7 across all three rows, centred vertically.
    controls->addWidget(convertButton_, 0, 7, 3, 1, Qt::AlignVCenter);
    layout->addLayout(controls);
    setCentralWidget(central);
    // statusBar() creates the window's status bar on its first call.
    statusBar();

    // A row chosen in a popup: the handler takes its tag, then the window shows where the
    // rules have led (a choice can change the rows and selections of the popups after it).
    auto onChoice = [this](QComboBox* popup, auto handle) {
        // activated fires only on user choices, so selectTag inside syncControls does not re-enter
        // here. A row for which tagAt yields no tag is ignored, and so is any choice after
        // closing.
        connect(popup, &QComboBox::activated, this, [this, popup, handle](int row) {
            if (const auto tag = tagAt(popup, row); tag && !closed_) {
                handle(*tag);
                syncControls();
            }
        });
    };
    // A pointer is captured because settings_ is a member and outlives these connections.
    SelectionRules* rules = &settings_.rules();
    onChoice(modePopup_, [rules](uint64_t tag) { rules->updateMode(static_cast<uint32_t>(tag)); });
    onChoice(filterTypePopup_1_, [rules](uint64_t tag) { rules->updateFilter_1(tag); });
    onChoice(filterTypePopup_2_, [rules](uint64_t tag) { rules->updateFilter_2(tag); });
    onChoice(outputFormatTypePopup_,
             [rules](uint64_t tag) { rules->updateOutputFormatType(static_cast<int>(tag)); });
    onChoice(destinationFolderPopup_,
             [this](uint64_t tag) { settings_.updateDestinationFolderOption(static_cast<int>(tag), true); });
    // Every keystroke is stored at once: there is no commit step to forget.
    int n = 1;
    // n is captured by value before it advances, so the first field edits suffix 1 and the second
    // edits suffix 2.
    for (QLineEdit* field : {destinationFileSuffix_1_TextField_, destinationFileSuffix_2_TextField_}) {
        // textEdited fires only on typing, so the setText in syncSuffixFields does not loop back.
        // The fields are then refreshed from the rules, which show the text they actually kept.
        connect(field, &QLineEdit::textEdited, this, [this, rules, n](const QString& text) {
            rules->updateFileSuffix(n, text.toStdString());
            syncSuffixFields();
        });
        ++n;
    }
    // The typed folder is stored on each keystroke. The widgets are not re-synced here, so the
    // field keeps the user's text and cursor.
    connect(destinationLabel_, &QLineEdit::textEdited, this,
            [this](const QString& text) { settings_.editDestinationFolder(text.toStdString()); });
    connect(destinationFolderBrowse_, &QPushButton::clicked, this,
            &TableViewController::selectDestinationFolder);
    connect(destinationFolderShow_, &QPushButton::clicked, this, &TableViewController::showDestinationFolder);
    connect(convertButton_, &QPushButton::clicked, this, [this] { processQueue(Sender::convertButton); });
}

// Insertion order decides the popups' rows. syncControls assumes the mode popup starts with mode 1
// and its separator at rows 0 and 1.
void TableViewController::fillPopups() {
    for (uint32_t value : cat::modePopupOrder()) {
        // A zero in the mode order stands for a separator.
        if (value == 0) {
            modePopup_->insertSeparator(modePopup_->count());
        } else {
            addTagged(modePopup_, QString::fromUtf8(cat::findMode(value)->title), value);
        }
    }

    for (QComboBox* popup : {filterTypePopup_1_, filterTypePopup_2_}) {
        // The no-enhancement entry comes first in both popups, above every heading.
        addTagged(popup, QString::fromUtf8(cat::displayName(cat::kTypeNO)), cat::kTypeNO);
        for (const auto& heading : kGroupHeadings) {
            // Each heading precedes its group's members, which keep the catalogue's order.
            addHeading(popup, QString::fromUtf8(heading.title), cat::groupMembers(heading.group));
            for (const auto& e : cat::enhancements()) {
                // kTypeNO is skipped because it was already added at the top.
                if (e.group == heading.group && e.value() != cat::kTypeNO) {
                    addTagged(popup, QString::fromUtf8(e.name), e.value());
                }
            }
        }
    }

    for (const auto& f : cat::outputFormats()) {
        for (const auto& heading : kFormatHeadings) {
            // The heading goes in just before the first format of its group.
            if (heading.firstValue == f.value) {
                addHeading(outputFormatTypePopup_, QString::fromUtf8(heading.title),
                           static_cast<uint64_t>(heading.members));
            }
        }
        addTagged(outputFormatTypePopup_, QString::fromUtf8(f.title), static_cast<uint64_t>(f.value));
    }

    for (int tag : {kDestinationBesideSource, kDestinationChosenFolder}) {
        addTagged(destinationFolderPopup_, QString::fromUtf8(destinationOptionTitle(tag)),
                  static_cast<uint64_t>(tag));
    }
}

// Pushes the rules' state into the widgets. It runs at construction and after each popup choice,
// because one choice can change the offered rows and selections of the popups after it.
void TableViewController::syncControls() {
    const SelectionRules& rules = settings_.rules();

    // Mode 1's row and the separator after it are hidden or shown together.
    const bool modeOneShown = rules.modeRowShown(1);
    setRowShown(modePopup_, 0, modeOneShown);
    setRowShown(modePopup_, 1, modeOneShown);  // its separator
    selectTag(modePopup_, rules.getModeType());

    showOnly(filterTypePopup_1_, rules.offeredTypes_1());
    selectTag(filterTypePopup_1_, rules.getFilterType_1());
    showOnly(filterTypePopup_2_, rules.allowedTypes_2());
    selectTag(filterTypePopup_2_, rules.getFilterType_2());
    // Formats outside the always-offered mask appear only while the rules offer split formats.
    showOnly(outputFormatTypePopup_,
             kAlwaysOfferedFormats | (rules.splitFormatsOffered() ? uint64_t{cat::kSplitOutputFormats} : 0));
    selectTag(outputFormatTypePopup_, static_cast<uint64_t>(rules.getOutputFormatType()));
    syncSuffixFields();

    const int option = settings_.destinationFolderOption();
    selectTag(destinationFolderPopup_, static_cast<uint64_t>(option));
    const QString folder = QString::fromStdString(settings_.destinationFolder());
    // Comparing before setText avoids resetting the cursor and undo history of a field the user is
    // typing in.
    if (destinationLabel_->text() != folder) destinationLabel_->setText(folder);
    // Beside the source the chosen folder does not apply: shown dimmed, not to be browsed.
    const bool chosen = option != kDestinationBesideSource;
    destinationLabel_->setEnabled(chosen);
    destinationFolderBrowse_->setEnabled(chosen);
}

void TableViewController::syncSuffixFields() {
    const SelectionRules& rules = settings_.rules();
    int n = 1;
    for (QLineEdit* field : {destinationFileSuffix_1_TextField_, destinationFileSuffix_2_TextField_}) {
        const QString text = QString::fromStdString(rules.fileSuffixText(n++));
        // Same guard as for the destination field: an unchanged suffix is not re-set under the
        // user's cursor.
        if (field->text() != text) field->setText(text);
    }
}

}  // namespace quiramo::desktop
