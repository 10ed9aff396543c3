// The table's context menu: which rows each item acts on and its title, and the commands on
// converted files (play, reveal in the file manager, copy the metrics reports).

#include <QAction>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMenu>
#include <QUrl>

#include "app/desktop/Clipboard.h"
#include "app/desktop/DropView.h"
#include "app/desktop/QueueTableModel.h"
#include "app/desktop/TableViewController.h"
#include "engine/MetricsReport.h"
#include "platform/Log.h"

namespace quiramo::desktop {

namespace {

// service gets their folders opened instead.
void revealInFileManager(const std::vector<QUrl>& urls) {
    // Asks the session bus's FileManager1 service to show and select every URL in one ShowItems
    // call. If there is no bus connection, or the call does not return a normal reply, it falls
    // back to opening folders.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QStringList uris;
        // ShowItems takes URI strings, so each local file URL is passed fully percent-encoded
        // rather than as a path.
        for (const QUrl& url : urls) uris << url.toString(QUrl::FullyEncoded);
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        // The two ShowItems arguments are the URI list and an empty startup id.
        call << uris << QString();
        // This blocks the main thread for at most 3000 ms. A timeout or an error reply comes back
        // with a type other than ReplyMessage, which drops through to the folder fallback.
        const QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
        if (reply.type() == QDBusMessage::ReplyMessage) return;
    }
    // Fallback: collect each file's parent folder once, so /m/a.wav and /m/b.wav open /m a single
    // time. The folders keep the order of their first file.
    QStringList folders;
    for (const QUrl& url : urls) {
        const QString folder = QFileInfo(url.toLocalFile()).absolutePath();
        if (!folders.contains(folder)) folders << folder;
    }
    // Each folder is opened with the desktop's default handler, so the files themselves are not
    // selected in it.
    for (const QString& folder : folders) QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

}  // namespace

// The order of these addAction and addSeparator calls fixes the positions that contextItem looks
// up. Separators count as entries in QMenu::actions(). Inserting, removing or reordering an entry
// means updating contextItem's switch to match.
void TableViewController::buildContextMenu() {
    contextMenu_ = new QMenu(this);
    contextMenu_->setObjectName(QStringLiteral("contextMenu"));
    // Positions: 0 convert, 2 show, 3 play, 4 copy metrics, 6 delete, 8 cancel.
    contextMenu_->addAction(QStringLiteral("Convert File"), this,
                            [this] { processQueue(Sender::contextMenu); });
    // The separator holds position 1.
    contextMenu_->addSeparator();
    contextMenu_->addAction(QStringLiteral("Show Converted File in File Manager"), this,
                            [this] { showSelectedFiles(Sender::contextMenu); });
    contextMenu_->addAction(QStringLiteral("Play Converted File"), this,
                            [this] { playSelectedFiles(Sender::contextMenu); });
    contextMenu_->addAction(QStringLiteral("Copy Audio Metrics to Clipboard"), this,
                            [this] { copySelectedFilesMetrics(Sender::contextMenu); });
    // Position 5.
    contextMenu_->addSeparator();
    contextMenu_->addAction(QStringLiteral("Delete Row"), this, [this] { remove(Sender::contextMenu); });
    // Position 7.
    contextMenu_->addSeparator();
    contextMenu_->addAction(QStringLiteral("Cancel Conversion"), this,
                            [this] { cancelConversions(Sender::contextMenu); });
    // 10 spectrum, 11 preview.
    contextMenu_->addSeparator();
    contextMenu_->addAction(QStringLiteral("Show Spectrum of Converted File"), this,
                            [this] { showSpectrumOfSelectedFiles(Sender::contextMenu); });
    contextMenu_->addAction(QStringLiteral("Preview 30 Seconds…"), this,
                            [this] { previewSelectedFile(Sender::contextMenu); });
}

// Maps a command bit to its menu entry by position, relying on the layout built by
// buildContextMenu. It must be called after buildContextMenu, since contextMenu_ is dereferenced.
QAction* TableViewController::contextItem(ContextBit command) const {
    int position = 0;
    switch (command) {
        case kConvert:
            position = 0;
            break;
        case kShow:
            position = 2;
            break;
        case kPlay:
            position = 3;
            break;
        case kMetrics:
            position = 4;
            break;
        case kDelete:
            position = 6;
            break;
        case kCancel:
            position = 8;
            break;
        case kSpectrum:
            position = 10;
            break;
        case kPreview:
            position = 11;
            break;
    }
    // value() yields nullptr for a position past the end instead of asserting.
    return contextMenu_->actions().value(position);
}

// ---- Context menu ---------------------------------------------------------------------------

void TableViewController::menuNeedsUpdate(int clickedRow) {
    // Every job's marks are cleared first. Otherwise rows marked by an earlier opening of the menu
    // would still be picked up by the commands, which take their rows from these bits.
    for (const auto& job : queue_->jobs()) job->contextAction = 0;
    size_t convertible = 0, converted = 0, deletable = 0, cancellable = 0;
    // When no job comes back for clickedRow, every count stays zero, so set() below disables all
    // eight items under their single-row titles.
    if (const auto clicked = model_->job(clickedRow)) {
        std::vector<Queue::Job> targets;
        // A right-click on a selected row acts on the whole selection. A right-click on an
        // unselected row acts on that row alone and leaves the selection as it is.
        if (tableView_->selectionModel()->isRowSelected(clickedRow, QModelIndex())) {
            for (const QModelIndex& index : tableView_->selectionModel()->selectedRows()) {
                if (const auto job = model_->job(index.row())) targets.push_back(job);
            }
        } else {
            targets.push_back(clicked);
        }
        for (const auto& job : targets) {
            // Each row gets the bits of the commands that fit its state. A state outside these
            // cases gets no bits and is counted nowhere. Example: two converted rows and one
            // analysed row give convertible 1, converted 2 and deletable 3. That reads "Convert
            // File", "Play 2 Converted Files", "Copy 3 Audio Metrics to Clipboard" and "Delete 3
            // Rows".
            switch (job->state.load()) {
                case kStateWaiting:
                case kStateFailed:
                    job->contextAction = kDelete;
                    ++deletable;
                    break;
                case kStateAnalysed:
                    job->contextAction = kConvert | kMetrics | kDelete | kPreview;
                    ++convertible;
                    ++deletable;
                    break;
                case kStateConverted:
                    job->contextAction = kPlay | kShow | kMetrics | kDelete | kSpectrum | kPreview;
                    ++converted;
                    ++deletable;
                    break;
                case kStateQueued:
                case kStateConverting:
                    job->contextAction = kCancel;
                    ++cancellable;
                    break;
                default:
                    break;
            }
        }
    }
    // n of 0 disables the item and keeps its single title. n of 1 enables it with the single
    // title. A larger n enables it and fills the plural format, whose %lu takes the count cast to
    // unsigned long.
    auto set = [this](ContextBit command, size_t n, const char* one, const char* many) {
        QAction* item = contextItem(command);
        item->setEnabled(n > 0);
        item->setText(n > 1 ? QString::fromStdString(platform::format(many, static_cast<unsigned long>(n)))
                            : QString::fromUtf8(one));
    };
    set(kConvert, convertible, "Convert File", "Convert %lu Files");
    set(kShow, converted, "Show Converted File in File Manager", "Show %lu Converted Files in File Manager");
    set(kPlay, converted, "Play Converted File", "Play %lu Converted Files");
    set(kMetrics, convertible + converted, "Copy Audio Metrics to Clipboard",
        "Copy %lu Audio Metrics to Clipboard");
    set(kDelete, deletable, "Delete Row", "Delete %lu Rows");
    set(kCancel, cancellable, "Cancel Conversion", "Cancel %lu Conversions");
    set(kSpectrum, converted, "Show Spectrum of Converted File", "Show Spectra of %lu Converted Files");
    // A preview plays one file: the first of the rows.
    set(kPreview, convertible + converted > 0 ? 1 : 0, "Preview 30 Seconds…", "Preview 30 Seconds…");
}

void TableViewController::withConvertedFiles(Sender sender, int bit,
                                             const std::function<void(const std::vector<QUrl>&)>& act) {
    // Nothing runs once the window is closed.
    if (closed_) return;
    std::vector<QUrl> urls;
    // lastFirst is true here, so the order in which files are opened or revealed comes from
    // jobsFor's reverse ordering.
    for (const auto& job : jobsFor(sender, bit, true)) {
        // State is re-checked because a row marked when the menu opened may have changed state
        // since, while passes run on their own threads.
        if (job->state == kStateConverted) {
            // The row's destination-name text is used as the local path of the written file.
            urls.push_back(
                QUrl::fromLocalFile(QString::fromStdString(job->rowTexts().destinationNameTableText)));
        }
    }
    // If every chosen row is unconverted by now, this beeps rather than calling act with an empty
    // list, so act always gets at least one URL.
    if (urls.empty()) {
        beep();
        return;
    }
    act(urls);
}

void TableViewController::playSelectedFiles(Sender sender) {
    // Each converted file is opened separately with its default application.
    withConvertedFiles(sender, kPlay, [](const std::vector<QUrl>& urls) {
        for (const QUrl& url : urls) QDesktopServices::openUrl(url);
    });
}

void TableViewController::showSelectedFiles(Sender sender) {
    // Shows the converted files in the file manager, or opens their folders if that service does
    // not answer.
    withConvertedFiles(sender, kShow, &revealInFileManager);
}

// Reports are numbered 1, 2, … in jobsFor order. number only advances when appendMetricsReport
// reports success, so a row without a report leaves no gap. The method beeps when no line was
// produced or the clipboard write fails.
void TableViewController::copySelectedFilesMetrics(Sender sender) {
    if (closed_) return;
    std::vector<std::string> lines;
    unsigned number = 1;
    for (const auto& job : jobsFor(sender, kMetrics, false)) {
        if (appendMetricsReport(*job, number, lines)) ++number;
    }
    if (lines.empty() || !Clipboard().writeToPasteBoard(lines)) beep();
}

}  // namespace quiramo::desktop
