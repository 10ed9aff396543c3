// The context commands that let the user see and hear a conversion: the spectrum window of
// a converted row, and a preview of 30 seconds converted into a temporary file and played.

#include <QDesktopServices>
#include <QFileInfo>
#include <QInputDialog>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <cmath>

#include "app/desktop/SpectrumWindow.h"
#include "app/desktop/TableViewController.h"
#include "engine/AnalysisDriver.h"
#include "engine/ProcessingDriver.h"
#include "platform/Log.h"
#include "record/AudioFile.h"

namespace quiramo::desktop {

namespace {

// "1:30", "90" or "1:02:03" as seconds; NaN for anything else.
double parseTime(const QString& text) {
    // The static pattern is built once and used by every call. It takes up to two optional "N:"
    // groups, then a required seconds field that may have a fraction. For "1:30" the first group
    // takes "1:" and the second stays empty, so the value is 30 + 60×1 = 90.
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*(?:(\\d+):)?(?:(\\d+):)?(\\d+(?:\\.\\d*)?)\\s*$"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch()) return std::nan("");
    double seconds = m.captured(3).toDouble();
    // When both groups matched, the first is hours and the second minutes: "1:02:03" gives 3 +
    // 60×2 + 3600×1 = 3723 seconds.
    if (!m.captured(2).isEmpty())
        seconds += 60.0 * m.captured(2).toDouble() + 3600.0 * m.captured(1).toDouble();
    else if (!m.captured(1).isEmpty())
        seconds += 60.0 * m.captured(1).toDouble();
    return seconds;
}

}  // namespace

// Opens one window for each selected row that is converted and skips the rest; a selection with no
// converted row gets a beep.
void TableViewController::showSpectrumOfSelectedFiles(Sender sender) {
    if (closed_) return;
    bool any = false;
    for (const auto& job : jobsFor(sender, kSpectrum, false)) {
        if (job->state != kStateConverted) continue;
        auto* window = new SpectrumWindow(job, this);
        window->show();
        emit spectrumWindowOpened(window);
        any = true;
    }
    if (!any) beep();
}

// Only the first analysed or converted row without an error is offered. Whatever the dialog's
// outcome, the command ends with that row.
void TableViewController::previewSelectedFile(Sender sender) {
    if (closed_) return;
    for (const auto& job : jobsFor(sender, kPreview, false)) {
        const int state = job->state;
        if ((state != kStateAnalysed && state != kStateConverted) || job->error != 0) continue;
        // A zero frame rate gives a length of 0, so every start is refused below. The prompt shows
        // the length as minutes and zero-padded seconds: 65 s reads "1:05".
        const double length = job->srcFrameRate > 0 ? job->srcFrames / job->srcFrameRate : 0.0;
        bool ok = false;
        const QString text = QInputDialog::getText(
            this, QStringLiteral("Preview"),
            QStringLiteral("Convert and play %1 seconds from (minutes:seconds, the track lasts %2:%3):")
                .arg(kPreviewSeconds)
                .arg(static_cast<int>(length) / 60)
                .arg(static_cast<int>(length) % 60, 2, 10, QLatin1Char('0')),
            QLineEdit::Normal, QStringLiteral("0:00"), &ok);
        // Cancelling ends the command silently.
        if (!ok) return;
        const double start = parseTime(text);
        // An unreadable entry (NaN) or a start at or after the end beeps instead of converting.
        if (!std::isfinite(start) || start >= length) {
            beep();
            return;
        }
        previewFile(job, start);
        return;
    }
    beep();
}

// Converts one excerpt on a thread of its own into the temporary folder. On the main thread it
// then opens the result with previewOpener_ when that is set, or else with the system handler, and
// emits previewFinished in every outcome.
void TableViewController::previewFile(const Queue::Job& row, double startSeconds) {
    if (closed_) return;
    // Joins earlier previews that have finished, so previews_ does not grow with each command.
    reapPreviews(false);
    if (!previewFolder_) {
        // The folder is made once and kept for later previews; if it cannot be made it is dropped,
        // so the next preview tries again.
        previewFolder_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/quiramo-preview-XXXXXX");
        if (!previewFolder_->isValid()) {
            previewFolder_.reset();
            emit previewFinished(QString(), QStringLiteral("Cannot make a temporary folder"));
            beep();
            return;
        }
    }
    // The window's present choices, written into the temporary folder.
    settings::Selection selection = settings_.selection();
    // Option 2 is kDestinationChosenFolder, so the output goes into the temporary folder instead
    // of beside the source.
    selection.destinationOption = 2;
    selection.destinationText = previewFolder_->path().toStdString();
    const settings::SettingsMirror mirror = settings_.mirror();

    // A fresh AudioFile for the same input, so the table's own row is left as it is.
    auto job = std::make_shared<AudioFile>(row->inputFile, true, true);
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([this, job, done, mirror, selection, startSeconds] {
        // Analysis comes first; the excerpt is set and converted only when analysis ended without
        // error. Each pass takes its own snapshot under previewLock_.
        AnalyseFileThread(*job, settings::makeSnapshot(previewLock_, mirror, selection, nullptr, this));
        if (job->error == 0) {
            setExcerpt(*job, startSeconds, kPreviewSeconds);
            ProcessFileThread(*job, settings::makeSnapshot(previewLock_, mirror, selection, nullptr, this));
        }
        // Success needs both no error and the converted state. Otherwise the state and reason
        // texts are joined, and trimming removes the space left by an empty reason.
        const bool ok = job->error == 0 && job->state == kStateConverted;
        const RowTexts texts = job->rowTexts();
        const QString path = ok ? QString::fromStdString(texts.destinationNameTableText) : QString();
        const QString reason =
            ok ? QString() : QString::fromStdString(texts.stateTableText + " " + texts.reasonText).trimmed();
        // The window waits for this thread before it goes, so it is still there.
        QMetaObject::invokeMethod(
            this,
            [this, path, reason] {
                // An empty path stands for failure.
                if (path.isEmpty()) {
                    platform::log("<WARNING> Preview failed: %s", reason.toUtf8().constData());
                    beep();
                } else if (!closed_) {
                    const QUrl url = QUrl::fromLocalFile(path);
                    previewOpener_ ? previewOpener_(url) : (void)QDesktopServices::openUrl(url);
                }
                emit previewFinished(path, reason);
            },
            Qt::QueuedConnection);
        // Set only after the queued call is posted; the release pairs with the acquire load in
        // reapPreviews, which joins only threads that have reached this point.
        done->store(true, std::memory_order_release);
    });
    previews_.push_back({job, std::move(thread), done});
}

// With `all` true every thread is joined whatever its state; with false, only those that have set
// `done`, so the joins do not block for long.
void TableViewController::reapPreviews(bool all) {
    for (auto it = previews_.begin(); it != previews_.end();) {
        if (all || it->done->load(std::memory_order_acquire)) {
            if (it->thread.joinable()) it->thread.join();
            it = previews_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace quiramo::desktop
