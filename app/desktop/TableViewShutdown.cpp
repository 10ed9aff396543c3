// Closing the main window: asking while conversions run, then cancelling every pass and
// serving its dialogs until each has ended.

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMessageBox>
#include <QThread>
#include <atomic>
#include <thread>

#include "app/desktop/QtHost.h"
#include "app/desktop/TableViewController.h"
#include "platform/Host.h"

namespace quiramo::desktop {

namespace {

bool isBusy(int state) {
    return state == kStateAnalysing || state == kStateQueued || state == kStateConverting;
}

// Reveals the files in the user's file manager; a desktop without the file manager

}  // namespace

// ---- Closing --------------------------------------------------------------------------------

bool TableViewController::busy() const {
    for (const auto& job : queue_->jobs()) {
        const int state = job->state;
        if (state == kStateQueued || state == kStateConverting) return true;
    }
    return false;
}

void TableViewController::closeEvent(QCloseEvent* event) {
    if (!closed_ && busy()) {
        const auto answer = QMessageBox::question(
            this, QStringLiteral("Quiramo"),
            QStringLiteral(
                "Files are still being converted. Quit anyway?\n\nConversions under way are cancelled and "
                "leave no files behind."),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            event->ignore();
            return;
        }
    }
    shutdown();
    event->accept();
}

void TableViewController::shutdown() {
    if (closed_) return;
    closed_ = true;
    // A pass may be waiting for a dialog on this thread: from now on the questions are
    // answered at once, and the window keeps serving them until every pass has ended.
    host_->setClosing(true);
    for (const auto& job : queue_->jobs()) {
        if (isBusy(job->state) || job->state == kStateWaiting) queue_->cancel(job);
    }
    for (const auto& preview : previews_) preview.job->requestCancel();
    std::atomic<bool> ended{false};
    std::thread waiter([this, &ended] {
        queue_->waitForPasses();
        for (auto& preview : previews_) {
            if (preview.thread.joinable()) preview.thread.join();
        }
        ended.store(true, std::memory_order_release);
    });
    while (!ended.load(std::memory_order_acquire)) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QThread::msleep(5);
    }
    waiter.join();
    previews_.clear();
    if (&platform::host() == host_) platform::setHost(nullptr);
}

}  // namespace quiramo::desktop
