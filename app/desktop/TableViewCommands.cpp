// The menu bar and the commands on the queue and the destination: queueing files, converting,
// removing rows, cancelling, the batch summary, choosing and opening the destination folder.

#include <QAction>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStatusBar>
#include <QUrl>
#include <algorithm>

#include "app/desktop/DropView.h"
#include "app/desktop/QueueTableModel.h"
#include "app/desktop/TableViewController.h"
#include "platform/Log.h"

namespace quiramo::desktop {

namespace {

// Returns `one` unchanged only when n is 1. For any other count, zero included, `many` is passed
// to platform::format with n cast to unsigned long.
QString plural(const char* one, const char* many, size_t n) {
    return n == 1 ? QString::fromUtf8(one)
                  : QString::fromStdString(platform::format(many, static_cast<unsigned long>(n)));
}

}  // namespace

// Builds the three menus. Every command passes Sender::other, so rowsFor uses the table selection,
// except Convert All Files, which passes Sender::convertButton so that processQueue picks every
// row.
void TableViewController::buildMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    QAction* open =
        file->addAction(QStringLiteral("&Open Audio Files…"), this, &TableViewController::selectSourceFiles);
    open->setShortcut(QKeySequence::Open);
    file->addAction(QStringLiteral("Choose &Destination Folder…"), this,
                    &TableViewController::selectDestinationFolder);
    file->addSeparator();
    // Quit closes the window through QWidget::close.
    QAction* quit = file->addAction(QStringLiteral("&Quit"), this, &QWidget::close);
    quit->setShortcut(QKeySequence::Quit);

    QMenu* edit = menuBar()->addMenu(QStringLiteral("&Edit"));
    QAction* copy = edit->addAction(QStringLiteral("&Copy Audio Metrics to Clipboard"), this,
                                    [this] { copySelectedFilesMetrics(Sender::other); });
    copy->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+C")));
    edit->addSeparator();
    // Table-only shortcuts, so that Delete and Ctrl+A keep working in the text fields.
    QAction* remove = edit->addAction(QStringLiteral("&Remove Selected Rows"), this,
                                      [this] { this->remove(Sender::other); });
    remove->setShortcut(QKeySequence::Delete);
    remove->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // Adding the action to the table as well is what lets its WidgetWithChildrenShortcut context
    // take effect while the table has focus.
    tableView_->addAction(remove);
    edit->addAction(QStringLiteral("Remove &All Rows"), this, &TableViewController::removeAll);
    QAction* selectAll =
        edit->addAction(QStringLiteral("Select A&ll Rows"), tableView_, &QAbstractItemView::selectAll);
    selectAll->setShortcut(QKeySequence::SelectAll);
    selectAll->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    tableView_->addAction(selectAll);
    edit->addSeparator();
    // No slot is connected here; the action is only kept in a member. PreferencesRole lets Qt move
    // it to the platform's usual place for preferences.
    preferencesAction_ = edit->addAction(QStringLiteral("&Preferences…"));
    preferencesAction_->setShortcut(QKeySequence::Preferences);
    preferencesAction_->setMenuRole(QAction::PreferencesRole);

    QMenu* convert = menuBar()->addMenu(QStringLiteral("&Convert"));
    QAction* all = convert->addAction(QStringLiteral("Convert &All Files"), this,
                                      [this] { processQueue(Sender::convertButton); });
    all->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+Return")));
    QAction* selected = convert->addAction(QStringLiteral("Convert &Selected Files"), this,
                                           [this] { processQueue(Sender::other); });
    selected->setShortcut(QKeySequence(QStringLiteral("Ctrl+Return")));
    convert->addAction(QStringLiteral("&Cancel Selected Conversions"), this,
                       [this] { cancelConversions(Sender::other); });
    convert->addSeparator();
    convert->addAction(QStringLiteral("&Play Converted Files"), this,
                       [this] { playSelectedFiles(Sender::other); });
    convert->addAction(QStringLiteral("Show Converted Files in &File Manager"), this,
                       [this] { showSelectedFiles(Sender::other); });
}

// ---- Queue --------------------------------------------------------------------------------

void TableViewController::selectSourceFiles() {
    // Each command returns at once when closed_ is set.
    if (closed_) return;
    // Each suffix is listed in several letter cases so that the filter matches them.
    const QStringList paths = QFileDialog::getOpenFileNames(
        this, QStringLiteral("Open Audio Files"), QString(),
        QStringLiteral(
            "Audio files (*.aif *.AIF *.Aif *.aiff *.AIFF *.Aiff *.aifc *.AIFC *.Aifc *.wav *.WAV *.Wav "
            "*.flac *.FLAC *.Flac)"));
    if (!paths.isEmpty()) queueFiles(paths);
}

// One beep covers however many paths are refused. The prompt hides on the first path accepted, and
// the table reloads once, after the whole list.
void TableViewController::queueFiles(const QStringList& paths) {
    if (closed_) return;
    bool refused = false;
    for (const QString& path : paths) {
        if (queue_->add(path.toStdString())) {
            dragDropPrompt()->hide();
        } else {
            refused = true;
        }
    }
    if (refused) beep();
    refreshQueue();
}

void TableViewController::addNewFileToQueue(const QVariantMap& userInfo) {
    if (closed_) return;
    // The path comes from the "filename" entry; when that entry is missing, the path is empty.
    const QString path = userInfo.value(QStringLiteral("filename")).toString();
    if (!queue_->add(path.toStdString())) {
        beep();
        return;
    }
    dragDropPrompt()->hide();
    refreshQueue();
}

// From the context menu, it picks the jobs whose contextAction has the given bit set. Otherwise it
// picks the selected table rows, skipping any row for which model_->job returns nothing. Pointers
// are collected in a set, so a row counts once.
std::set<const AudioFile*> TableViewController::rowsFor(Sender sender, int bit) const {
    std::set<const AudioFile*> rows;
    if (sender == Sender::contextMenu) {
        for (const auto& job : queue_->jobs()) {
            if (job->contextAction & bit) rows.insert(job.get());
        }
    } else {
        for (const QModelIndex& index : tableView_->selectionModel()->selectedRows()) {
            if (const auto job = model_->job(index.row())) rows.insert(job.get());
        }
    }
    return rows;
}

// Output follows queue order, not selection order. Example: with a queue of A, B, C and C then A
// selected, the result is A, C, or C, A when lastFirst is set.
std::vector<Queue::Job> TableViewController::jobsFor(Sender sender, int bit, bool lastFirst) const {
    const std::set<const AudioFile*> rows = rowsFor(sender, bit);
    std::vector<Queue::Job> out;
    for (const auto& job : queue_->jobs()) {
        if (rows.count(job.get())) out.push_back(job);
    }
    if (lastFirst) std::reverse(out.begin(), out.end());
    return out;
}

void TableViewController::processQueue(Sender sender) {
    if (closed_) return;
    convertButton_->setEnabled(false);
    std::set<const AudioFile*> picked;
    // The convert button picks every row, so no set is needed for it.
    if (sender != Sender::convertButton) picked = rowsFor(sender, kConvert);
    auto pick = [&](size_t, const AudioFile& job) {
        return sender == Sender::convertButton || picked.count(&job) > 0;
    };
    // Rows that may start: the queue decides; those it started leave state 4.
    std::vector<Queue::Job> candidates;
    for (const auto& job : queue_->jobs()) {
        if (pick(0, *job) && job->state == kStateAnalysed) candidates.push_back(job);
    }
    // The same predicate selects the rows to start, so the candidates and the started rows are
    // chosen alike. Its index argument is ignored.
    const size_t started = queue_->convert(pick);
    for (const auto& job : candidates) {
        // Appends, so jobs from an earlier batch that is still running stay in batch_.
        if (job->state != kStateAnalysed) batch_.push_back(job);
    }
    // Nothing started gives a beep; the status message appears only when at least one row started.
    if (started == 0) beep();
    convertButton_->setEnabled(true);
    if (started > 0) statusBar()->showMessage(plural("Converting 1 file…", "Converting %lu files…", started));
    refreshQueue();
}

void TableViewController::remove(Sender sender) {
    if (closed_) return;
    const std::set<const AudioFile*> rows = rowsFor(sender, kDelete);
    // Any nonzero count returned by remove gives a beep.
    const size_t stayed = queue_->remove([&](size_t, const AudioFile& job) { return rows.count(&job) > 0; });
    if (stayed > 0) beep();
    // The drop prompt comes back once the queue is empty.
    if (queue_->empty()) dragDropPrompt()->show();
    refreshQueue();
}

void TableViewController::removeAll() {
    if (closed_) return;
    const size_t stayed = queue_->remove([](size_t, const AudioFile&) { return true; });
    if (stayed > 0) beep();
    if (queue_->empty()) dragDropPrompt()->show();
    refreshQueue();
}

// Only queued or converting jobs are cancelled, and the others are skipped. A beep means none
// qualified.
void TableViewController::cancelConversions(Sender sender) {
    if (closed_) return;
    bool any = false;
    for (const auto& job : jobsFor(sender, kCancel, false)) {
        const int state = job->state;
        if (state == kStateQueued || state == kStateConverting) {
            queue_->cancel(job);
            any = true;
        }
    }
    if (!any) beep();
}

void TableViewController::refreshQueue() {
    // The model reloads first, so the batch summary below is checked against the same jobs the
    // table now shows.
    model_->reload(queue_->jobs());
    updateBatchSummary();
}

// Stays silent until every job in the batch is either converted or failed, and keeps the batch
// untouched until then. Example: three converted and one failed clears the batch and shows "3
// files converted, 1 failed.". One converted and none failed gives "1 file converted, 0 failed.".
void TableViewController::updateBatchSummary() {
    if (batch_.empty()) return;
    unsigned converted = 0, failed = 0;
    for (const auto& job : batch_) {
        const int state = job->state;
        if (state == kStateConverted) {
            ++converted;
        } else if (state == kStateFailed) {
            ++failed;
        } else {
            return;  // the batch is still running
        }
    }
    batch_.clear();
    QString text = converted == 1 ? QStringLiteral("1 file converted")
                                  : QStringLiteral("%1 files converted").arg(converted);
    text += QStringLiteral(", %1 failed.").arg(failed);
    statusBar()->showMessage(text);
}

// ---- Destination ----------------------------------------------------------------------------

void TableViewController::selectDestinationFolder() {
    if (closed_) return;
    const QString folder =
        QFileDialog::getExistingDirectory(this, QStringLiteral("Choose Destination Folder"),
                                          QString::fromStdString(settings_.destinationFolder()));
    if (folder.isEmpty()) return;  // cancelled
    // syncControls runs afterwards so the window shows the newly chosen folder.
    settings_.chooseDestinationFolder(folder.toStdString());
    syncControls();
}

// Reads the label's text rather than the settings and has no closed_ check. Because of the
// short-circuit, openUrl is never called with an empty folder; both the empty case and a failed
// open beep.
void TableViewController::showDestinationFolder() {
    const QString folder = destinationLabel_->text();
    if (folder.isEmpty() || !QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) beep();
}

}  // namespace quiramo::desktop
