#pragma once
// The spectrum window of a converted row: the picture of the source and its output (levels,
// measured difference and the enhancements' drawn response), resizable, with the level
// under the pointer read out below it, a mid/side switch and an export to PNG.
//
// The spectra are measured on a thread of the window's own; the window shows "Measuring…"
// meanwhile and waits for that thread when it is closed.

#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <thread>

#include "app/SpectrumPlot.h"
#include "engine/SpectrumCompare.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace quiramo {
class AudioFile;
}

namespace quiramo::desktop {

class SpectrumCanvas : public QWidget {
    Q_OBJECT
  public:
    explicit SpectrumCanvas(QWidget* parent = nullptr);
    void setPlot(std::shared_ptr<const SpectrumPlot> plot);
    void setMessage(const QString& message);
    const SpectrumPlot* plot() const { return plot_.get(); }
    QSize sizeHint() const override { return {1100, 640}; }

  signals:
    // The readout under the pointer, or "" when it is off the plots.
    void hovered(const QString& readout);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    std::shared_ptr<const SpectrumPlot> plot_;
    QString message_;
    double cursorHz_ = 0.0;
};

class SpectrumWindow : public QWidget {
    Q_OBJECT
  public:
    // `job`: a converted row, kept alive for the measurement; its source, output path and
    // enhancement settings are read, never changed.
    explicit SpectrumWindow(std::shared_ptr<const AudioFile> job, QWidget* parent = nullptr);
    ~SpectrumWindow() override;

    bool isReady() const { return canvas_->plot() != nullptr; }
    const SpectrumPlot* plot() const { return canvas_->plot(); }
    SpectrumCanvas* canvas() const { return canvas_; }
    QLabel* readout() const { return readout_; }
    QCheckBox* midSide() const { return midSide_; }
    QPushButton* exportButton() const { return export_; }
    // The picture at the canvas's present size into a new PNG.
    bool exportPng(const QString& path, QString& errorText) const;

  signals:
    void ready();
    void failed(const QString& reason);

  private:
    void measure();
    void chooseExportFile();

    std::shared_ptr<const AudioFile> job_;
    std::string source_, converted_;
    SpectrumCanvas* canvas_ = nullptr;
    QLabel* readout_ = nullptr;
    QCheckBox* midSide_ = nullptr;
    QPushButton* export_ = nullptr;
    std::thread worker_;
    unsigned generation_ = 0;  // the measurement whose result is wanted
};

}  // namespace quiramo::desktop
