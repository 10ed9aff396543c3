#pragma once
// The spectrum picture, drawn with Qt's own painter: the long-term average spectra of a
// source and of its converted file on a logarithmic frequency axis (10 Hz to the Nyquist
// frequency) in dB, and below them the measured difference beside the response the
// enhancements' own coefficients give. The desktop window and the command line draw the
// same picture; it needs QtGui only (an offscreen platform will do).

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QString>
#include <vector>

#include "engine/SpectrumCompare.h"

class QPainter;

namespace quiramo {

class SpectrumPlot {
  public:
    explicit SpectrumPlot(SpectrumComparison comparison);

    const SpectrumComparison& comparison() const { return c_; }

    // Paints the whole picture into `area`.
    void paint(QPainter& painter, const QRectF& area) const;
    // The picture at a size, on a white ground.
    QImage render(QSize size) const;

    // A dotted line through both plots at a frequency (the pointer's).
    void paintCursor(QPainter& painter, const QRectF& area, double hz) const;

    // The frequency under a point of a picture painted into `area`, or 0 outside the plots.
    double frequencyAt(const QRectF& area, QPointF point) const;
    // "1.25 kHz  ·  Source L −23.4 dB R … ·  Converted …  ·  Difference …  ·  Response …", the
    // levels at exactly that frequency.
    QString readout(double hz) const;

    struct Curve {
        QString name;
        int panel;               // 0 levels, 1 difference and response
        std::vector<double> db;  // per pixel column; NaN where the curve has nothing
    };

  private:
    struct Layout {
        QRectF levels, difference;
        double loHz, hiHz;
    };
    Layout layoutFor(const QRectF& area) const;
    double xOf(const Layout& l, const QRectF& plot, double hz) const;
    double hzOf(const Layout& l, const QRectF& plot, double x) const;

    SpectrumComparison c_;
    double nyquistHz_ = 0.0;
};

// Writes a picture as PNG through a temporary file beside the target, never leaving half
// a file; an existing file is replaced only when `replace` is set. False with errorText.
bool writePng(const QImage& image, const QString& path, bool replace, QString& errorText);

}  // namespace quiramo
