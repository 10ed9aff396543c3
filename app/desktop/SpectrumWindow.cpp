/*
 * Shows the spectrum comparison of one converted row. SpectrumWindow measures the source and its
 * output on a worker thread and passes the result to SpectrumCanvas, which paints either the plot
 * or a message. Each measurement increments generation_. Its result is queued back to the main
 * thread and is dropped unless that generation is still the latest. The canvas turns pointer moves
 * into a frequency and emits readout text, which the window shows in its label.
 */
#include "app/desktop/SpectrumWindow.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "record/AudioFile.h"

namespace quiramo::desktop {

SpectrumCanvas::SpectrumCanvas(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    setMinimumSize(480, 320);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// Clears the message. paintEvent draws the plot whenever one is set and falls back to the message
// only without one.
void SpectrumCanvas::setPlot(std::shared_ptr<const SpectrumPlot> plot) {
    plot_ = std::move(plot);
    message_.clear();
    update();
}

// Drops the plot as well, so plot() returns null, isReady() is false and mouse moves are ignored
// until the next setPlot.
void SpectrumCanvas::setMessage(const QString& message) {
    plot_.reset();
    message_ = message;
    update();
}

void SpectrumCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (plot_) {
        plot_->paint(p, QRectF(rect()));
        // cursorHz_ of zero means no cursor. leaveEvent sets it to zero, and a frequencyAt result
        // of zero or less leaves it there.
        if (cursorHz_ > 0.0) plot_->paintCursor(p, QRectF(rect()), cursorHz_);
        return;
    }
    p.fillRect(rect(), Qt::white);
    p.setPen(Qt::darkGray);
    p.drawText(rect(), Qt::AlignCenter, message_);
}

void SpectrumCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (!plot_) return;
    const double hz = plot_->frequencyAt(QRectF(rect()), event->position());
    // Repaints only when the frequency changes, yet the readout signal goes out on every move.
    if (hz != cursorHz_) {
        cursorHz_ = hz;
        update();
    }
    // A frequency of zero or less sends an empty string, which clears the label.
    emit hovered(hz > 0.0 ? plot_->readout(hz) : QString());
}

void SpectrumCanvas::leaveEvent(QEvent*) {
    cursorHz_ = 0.0;
    update();
    emit hovered(QString());
}

SpectrumWindow::SpectrumWindow(std::shared_ptr<const AudioFile> job, QWidget* parent)
    : QWidget(parent, Qt::Window), job_(std::move(job)) {
    setObjectName(QStringLiteral("spectrumWindow"));
    // Closing deletes the window. The destructor then waits for any measurement still running.
    setAttribute(Qt::WA_DeleteOnClose);
    source_ = job_->inputFile;
    // The output path. It is used for the title, the measurement and the export's suggested name
    // and folder.
    converted_ = job_->rowTexts().destinationNameTableText;
    setWindowTitle(
        QStringLiteral("Spectrum — %1").arg(QFileInfo(QString::fromStdString(converted_)).fileName()));

    canvas_ = new SpectrumCanvas(this);
    canvas_->setObjectName(QStringLiteral("spectrumCanvas"));
    readout_ = new QLabel(this);
    readout_->setObjectName(QStringLiteral("spectrumReadout"));
    readout_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Two lines' room, so that a narrow window wraps the readout rather than cutting it.
    readout_->setWordWrap(true);
    readout_->setMinimumHeight(2 * readout_->fontMetrics().lineSpacing());
    // An Ignored horizontal policy keeps long readouts from widening the window.
    readout_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    midSide_ = new QCheckBox(QStringLiteral("Mid / side"), this);
    midSide_->setObjectName(QStringLiteral("spectrumMidSide"));
    midSide_->setToolTip(QStringLiteral("Show mid (L + R)/2 and side (L − R)/2 instead of left and right"));
    export_ = new QPushButton(QStringLiteral("Export PNG…"), this);
    export_->setObjectName(QStringLiteral("spectrumExport"));
    // Stays disabled until a measurement succeeds; each new measurement disables it again.
    export_->setEnabled(false);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(readout_, 1);
    bottom->addWidget(midSide_);
    bottom->addWidget(export_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(canvas_, 1);
    layout->addLayout(bottom);

    connect(canvas_, &SpectrumCanvas::hovered, readout_, &QLabel::setText);
    // Every toggle starts a fresh measurement with the other view.
    connect(midSide_, &QCheckBox::toggled, this, [this] { measure(); });
    connect(export_, &QPushButton::clicked, this, &SpectrumWindow::chooseExportFile);
    resize(1100, 700);
    measure();
}

SpectrumWindow::~SpectrumWindow() {
    // The worker captures this, so it must not outlive the window.
    if (worker_.joinable()) worker_.join();
}

void SpectrumWindow::measure() {
    // Blocks the main thread until the previous measurement has finished.
    if (worker_.joinable()) worker_.join();  // at most one measurement at a time
    // Example: the first measurement gets 1. A toggle joins its thread, but that thread's queued
    // result may still be waiting in the event queue. generation_ is now 2, so the old result
    // returns early at the check below.
    const unsigned generation = ++generation_;
    canvas_->setMessage(QStringLiteral("Measuring…"));
    export_->setEnabled(false);
    measurement::SpectrumOptions options;
    options.view =
        midSide_->isChecked() ? measurement::SpectrumView::midSide : measurement::SpectrumView::channels;
    // The paths and the job are captured as copies, so the thread does not read the window's
    // members. The job's shared pointer keeps the AudioFile alive while the thread runs.
    worker_ = std::thread([this, options, generation, job = job_, source = source_, converted = converted_] {
        // Held by a shared pointer so that the queued lambda can carry the result and move it into
        // the plot.
        auto comparison = std::make_shared<SpectrumComparison>();
        std::string why;
        const bool ok = compareSpectra(source, converted, job.get(), options, *comparison, why);
        // Back on the main thread; a window closed meanwhile has joined this thread first,
        // and its queued call is dropped with it.
        QMetaObject::invokeMethod(
            this,
            [this, ok, generation, comparison, why] {
                if (generation != generation_) return;
                if (!ok) {
                    canvas_->setMessage(QString::fromStdString(why));
                    emit failed(QString::fromStdString(why));
                    return;
                }
                // Moves the comparison into a new plot rather than copying it.
                canvas_->setPlot(std::make_shared<const SpectrumPlot>(std::move(*comparison)));
                export_->setEnabled(true);
                emit ready();
            },
            Qt::QueuedConnection);
    });
}

// Fails with a message while no plot exists. Otherwise it renders the plot at the canvas's present
// size, which can differ from the size on screen at any later moment.
bool SpectrumWindow::exportPng(const QString& path, QString& errorText) const {
    if (!plot()) {
        errorText = QStringLiteral("The spectra are still being measured");
        return false;
    }
    return writePng(plot()->render(canvas_->size()), path, true, errorText);
}

void SpectrumWindow::chooseExportFile() {
    // Example: an output at /music/take.flac suggests /music/take-spectrum.png. completeBaseName
    // drops only the last suffix, so a.b.flac gives a.b-spectrum.png.
    const QString suggested =
        QFileInfo(QString::fromStdString(converted_)).completeBaseName() + "-spectrum.png";
    const QString dir = QFileInfo(QString::fromStdString(converted_)).absolutePath();
    const QString path = QFileDialog::getSaveFileName(
        this, QStringLiteral("Export Spectrum"), dir + "/" + suggested, QStringLiteral("PNG image (*.png)"));
    // An empty path means the dialog was cancelled, so nothing is written.
    if (path.isEmpty()) return;
    QString why;
    if (!exportPng(path, why)) QMessageBox::warning(this, QStringLiteral("Quiramo"), why);
}

}  // namespace quiramo::desktop
