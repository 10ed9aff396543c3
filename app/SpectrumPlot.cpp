/*
 * Draws a comparison of long-term average spectra with QPainter. The upper panel holds the source
 * and converted levels in dBFS; a lower panel appears when there is a converted file or a known
 * response, and holds their per-channel difference and that response. layoutFor derives both panel
 * rectangles and the 10 Hz to Nyquist log axis from the drawing area alone, so paint, paintCursor
 * and frequencyAt, given the same area, agree on where each frequency sits. paint samples every
 * curve once per pixel column, picks dB ranges from what the curves reach, then draws title,
 * grids, curves and legend in that order. writePng saves a rendered image.
 */
#include "app/SpectrumPlot.h"

#include <QFileInfo>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace quiramo {
namespace {

// The left end of the frequency axis, and the floor the Nyquist frequency is raised above in the
// constructor.
constexpr double kLowestHz = 10.0;
// Marks a column or channel with no value; curves break there and the readout shows a dash.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Source, converted and difference curves per channel (first and second), then the response.
const QColor kSource[2] = {QColor(31, 95, 191), QColor(120, 160, 224)};
const QColor kConverted[2] = {QColor(217, 83, 30), QColor(240, 160, 96)};
const QColor kDifference[2] = {QColor(30, 130, 60), QColor(120, 190, 130)};
const QColor kResponse(20, 20, 20);
const QColor kGrid(225, 225, 225);
const QColor kAxisText(90, 90, 90);

// Only "Left" and "Right" are shortened, to "L" and "R"; any other channel name appears whole.
QString shortName(const std::string& curve) {
    if (curve == "Left") return "L";
    if (curve == "Right") return "R";
    return QString::fromStdString(curve);
}

// For example, 1250 gives "1.25 kHz", 367 gives "367 Hz" and 12.5 gives "12.5 Hz": one decimal
// below 100 Hz, none from 100 to 999.
QString hzText(double hz) {
    if (hz >= 1000.0) return QString::number(hz / 1000.0, 'g', hz >= 10000.0 ? 3 : 3) + " kHz";
    return QString::number(hz, 'f', hz < 100.0 ? 1 : 0) + " Hz";
}

QString dbText(double db, bool sign) {
    // Levels at or below the silence floor count as no level. The sign flag adds "+" only above
    // zero, so 0 prints as "0.0 dB" and −63.2 as "-63.2 dB".
    if (!std::isfinite(db) || db <= measurement::kSilenceDb) return "—";
    return (sign && db > 0 ? "+" : "") + QString::number(db, 'f', 1) + " dB";
}

// The tick frequencies of a log axis: 1, 2, 5 per decade.
std::vector<double> ticks(double lo, double hi) {
    // For 10 to 22050 Hz the decades 1 to 10000 are tried and 10, 20, 50 … 10000, 20000 are kept
    // (11 ticks). Multiples below lo are dropped, and the loop stops once a decade passes hi.
    std::vector<double> t;
    for (double decade = 1.0; decade <= hi; decade *= 10.0) {
        for (double m : {1.0, 2.0, 5.0}) {
            const double f = m * decade;
            if (f >= lo && f <= hi) t.push_back(f);
        }
    }
    return t;
}

QString tickText(double f) {
    // 2000 gives "2k" and 500 gives "500".
    return f >= 1000.0 ? QString::number(f / 1000.0) + "k" : QString::number(f);
}

struct Range {
    double top, bottom;
    double yOf(const QRectF& r, double db) const {
        // t is 0 at top and 1 at bottom: with a range of 0 to −120 dB, −60 dB lands mid-panel. The
        // clamp keeps far-off values within half a panel, where the clip rectangle in paint cuts
        // them.
        const double t = (top - db) / (top - bottom);
        return r.top() + std::clamp(t, -0.5, 1.5) * r.height();  // beyond the panel: clipped
    }
};

}  // namespace

SpectrumPlot::SpectrumPlot(SpectrumComparison comparison) : c_(std::move(comparison)) {
    nyquistHz_ = c_.source.rateHz / 2;
    if (c_.hasConverted()) nyquistHz_ = std::max(nyquistHz_, c_.converted.rateHz / 2);
    // The negated test also catches NaN. A zero or missing rate leaves a 20 Hz Nyquist frequency,
    // so the log axis in xOf never has zero width or divides by a zero log.
    if (!(nyquistHz_ > kLowestHz)) nyquistHz_ = 2 * kLowestHz;
}

SpectrumPlot::Layout SpectrumPlot::layoutFor(const QRectF& area) const {
    // Every margin is a multiple of this size, so text scales with the picture: 1100 px of height
    // gives 20 px, and any small area gets at least 10.
    const double font = std::max(10.0, area.height() / 55.0);
    const double left = area.left() + 4.2 * font, right = area.right() - 1.2 * font;
    const double top = area.top() + 3.2 * font;        // title lines
    const double bottom = area.bottom() - 2.2 * font;  // axis labels
    const double gap = 2.0 * font;
    const double legend = 3.6 * font;  // legend rows under the plots
    const double usable = bottom - legend - top - gap;
    const bool two = c_.hasConverted() || c_.response.known;
    // With two panels the levels take 58% of the shared height. With one, the levels panel also
    // takes the gap, and difference stays an empty rectangle that callers test with isEmpty.
    const double levelsHeight = two ? usable * 0.58 : usable + gap;
    Layout l;
    l.levels = QRectF(QPointF(left, top), QPointF(right, top + levelsHeight));
    l.difference =
        two ? QRectF(QPointF(left, top + levelsHeight + gap), QPointF(right, bottom - legend)) : QRectF();
    l.loHz = kLowestHz;
    l.hiHz = nyquistHz_;
    return l;
}

double SpectrumPlot::xOf(const Layout& l, const QRectF& plot, double hz) const {
    // loHz maps to the left edge and hiHz to the right on a log scale. For 10 to 1000 Hz over 400
    // px, 100 Hz falls 200 px from the left.
    return plot.left() + plot.width() * std::log(hz / l.loHz) / std::log(l.hiHz / l.loHz);
}

double SpectrumPlot::hzOf(const Layout& l, const QRectF& plot, double x) const {
    // The inverse of xOf, so hzOf(xOf(f)) gives back f.
    return l.loHz * std::exp((x - plot.left()) / plot.width() * std::log(l.hiHz / l.loHz));
}

double SpectrumPlot::frequencyAt(const QRectF& area, QPointF p) const {
    const Layout l = layoutFor(area);
    // Both panels share the same left and right edges, so the levels panel's x scale serves for a
    // point in either.
    const bool inside = l.levels.contains(p) || (!l.difference.isEmpty() && l.difference.contains(p));
    return inside ? hzOf(l, l.levels, p.x()) : 0.0;
}

QString SpectrumPlot::readout(double hz) const {
    // One short line: "367 Hz · Source L −63.2 R −63.0 · Converted L … · Difference L … · Response …".
    const auto level = [hz](const measurement::Spectrum& sp, size_t k) {
        // Past a spectrum's own Nyquist frequency there is no level, so a lower-rate file shows a
        // dash there instead of a value.
        return hz < sp.rateHz / 2 ? sp.levelDb(k, hz) : kNaN;
    };
    const auto group = [](const QString& what, const std::vector<std::string>& names,
                          const std::function<double(size_t)>& value, bool sign) {
        QString g = what;
        // At most two channels are listed, matching the two colours the curves use.
        for (size_t k = 0; k < names.size() && k < 2; ++k)
            g += QString(" %1 %2").arg(shortName(names[k]), dbText(value(k), sign));
        return g;
    };
    QStringList parts{hzText(hz)};
    parts << group(
        "Source", c_.source.names, [&](size_t k) { return level(c_.source, k); }, false);
    if (c_.hasConverted()) {
        parts << group(
            "Converted", c_.converted.names, [&](size_t k) { return level(c_.converted, k); }, false);
        // The difference needs both files to reach hz; otherwise each channel reads as a dash.
        const bool both = hz < c_.source.rateHz / 2 && hz < c_.converted.rateHz / 2;
        std::vector<std::string> names = c_.source.names;
        // Only channels both files have are differenced, named after the source's channels.
        names.resize(std::min(names.size(), c_.converted.names.size()));
        parts << group(
            "Difference", names, [&](size_t k) { return both ? c_.differenceDb(k, hz) : kNaN; }, true);
    }
    if (c_.response.known) parts << "Response " + dbText(c_.responseDb(hz), true);
    return parts.join("  ·  ");
}

void SpectrumPlot::paintCursor(QPainter& p, const QRectF& area, double hz) const {
    const Layout l = layoutFor(area);
    // Written as a negated range test so that NaN also draws nothing.
    if (!(hz >= l.loHz && hz <= l.hiHz)) return;
    const double x = xOf(l, l.levels, hz);
    p.save();
    p.setPen(QPen(QColor(70, 70, 70), 1.0));
    p.drawLine(QPointF(x, l.levels.top()), QPointF(x, l.levels.bottom()));
    if (!l.difference.isEmpty())
        p.drawLine(QPointF(x, l.difference.top()), QPointF(x, l.difference.bottom()));
    p.restore();
}

void SpectrumPlot::paint(QPainter& p, const QRectF& area) const {
    const Layout l = layoutFor(area);
    // The same formula as in layoutFor, so the text fits the margins reserved there.
    const double fontPx = std::max(10.0, area.height() / 55.0);
    QFont font = p.font();
    font.setPixelSize(static_cast<int>(fontPx));
    p.setFont(font);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.fillRect(area, Qt::white);

    // Per pixel column of the plots: the band of frequencies it covers.
    const int columns = std::max(1, static_cast<int>(l.levels.width()));
    std::vector<double> lo(columns), hi(columns), centre(columns);
    for (int i = 0; i < columns; ++i) {
        const double x = l.levels.left() + i;
        // Each column covers the frequencies from half a pixel left of its x to half a pixel right
        // of it, on the log scale.
        lo[i] = hzOf(l, l.levels, x - 0.5);
        hi[i] = hzOf(l, l.levels, x + 0.5);
        centre[i] = hzOf(l, l.levels, x);
    }
    const auto bands = [&](const measurement::Spectrum& s, size_t k) {
        std::vector<double> v(columns, kNaN);
        for (int i = 0; i < columns; ++i)
            if (hi[i] <= s.rateHz / 2) v[i] = s.bandDb(k, lo[i], hi[i]);
        return v;
    };

    std::vector<Curve> curves;
    const size_t sourceCurves = std::min<size_t>(2, c_.source.power.size());
    for (size_t k = 0; k < sourceCurves; ++k)
        curves.push_back({"Source " + QString::fromStdString(c_.source.names[k]), 0, bands(c_.source, k)});
    if (c_.hasConverted()) {
        const size_t n = std::min<size_t>(2, c_.converted.power.size());
        for (size_t k = 0; k < n; ++k)
            curves.push_back(
                {"Converted " + QString::fromStdString(c_.converted.names[k]), 0, bands(c_.converted, k)});
        // Source curves sit at indices 0 to sourceCurves−1 and converted curves follow them. Each
        // difference is converted minus source, and only where the source is above silence: source
        // −40 dB and converted −43 dB give −3 dB.
        for (size_t k = 0; k < std::min(n, sourceCurves); ++k) {
            const std::vector<double>& a = curves[k].db;
            const std::vector<double>& b = curves[sourceCurves + k].db;
            std::vector<double> d(columns, kNaN);
            for (int i = 0; i < columns; ++i)
                if (std::isfinite(a[i]) && std::isfinite(b[i]) && a[i] > measurement::kSilenceDb)
                    d[i] = b[i] - a[i];
            curves.push_back({"Difference " + QString::fromStdString(c_.source.names[k]), 1, d});
        }
    }
    if (c_.response.known) {
        // Averaged in power over each column's band as the measurement is, so that a notch
        // narrower than a pixel looks alike in both curves (the readout gives exact values).
        std::vector<double> r(columns, kNaN);
        constexpr int kSubSamples = 16;
        for (int i = 0; i < columns; ++i) {
            // Columns reaching the Nyquist frequency of the response's rate are left empty.
            if (hi[i] >= c_.responseRateHz / 2) continue;
            double sum = 0.0;
            for (int j = 0; j < kSubSamples; ++j) {
                // Sixteen frequencies spaced evenly in log across the column's band. Their mean
                // power is converted back to dB: if half read 0 dB and half −10 dB, (1 + 0.1) / 2
                // = 0.55 gives about −2.6 dB, not the −5 dB of a mean in dB.
                const double f = lo[i] * std::pow(hi[i] / lo[i], (j + 0.5) / kSubSamples);
                sum += std::pow(10.0, c_.responseDb(f) / 10.0);
            }
            r[i] = measurement::powerToDb(sum / kSubSamples);
        }
        curves.push_back({"Response (from the coefficients)", 1, r});
    }

    // Ranges: the levels panel spans 120 dB under its loudest point, the difference panel
    // what the curves reach, within 100 dB.
    double maxLevel = -1e9, maxDiff = -1e9, minDiff = 1e9;
    for (const Curve& c : curves) {
        for (double v : c.db) {
            if (!std::isfinite(v) || v <= measurement::kSilenceDb) continue;
            if (c.panel == 0)
                maxLevel = std::max(maxLevel, v);
            else
                maxDiff = std::max(maxDiff, v), minDiff = std::min(minDiff, v);
        }
    }
    // The top is rounded up to a multiple of 10 after 5 dB of headroom: a loudest point of −23 dB
    // gives −18, hence a top of −10 and a bottom of −130. With no level at all the panel spans 0
    // to −120.
    Range levels{maxLevel > -1e9 ? std::ceil((maxLevel + 5.0) / 10.0) * 10.0 : 0.0, 0.0};
    levels.bottom = levels.top - 120.0;
    Range diff{10.0, -10.0};
    if (maxDiff > -1e9) {
        // The top is at least +10 and the bottom at most −10, with the span capped at 100 dB. For
        // a difference of +2 to −47 dB: top is 10, bottom is floor(−5)·10 = −50, within the cap of
        // −90, so the range is 10 to −50.
        diff.top = std::max(10.0, std::ceil((maxDiff + 3.0) / 10.0) * 10.0);
        diff.bottom = std::max(diff.top - 100.0, std::min(-10.0, std::floor((minDiff - 3.0) / 10.0) * 10.0));
    }

    // Title.
    p.setPen(Qt::black);
    // Only the file names are shown, not their folders.
    QString title = QFileInfo(QString::fromStdString(c_.sourcePath)).fileName();
    if (c_.hasConverted()) title += "  →  " + QFileInfo(QString::fromStdString(c_.convertedPath)).fileName();
    QFont bold = font;
    bold.setBold(true);
    p.setFont(bold);
    p.drawText(
        QRectF(area.left() + fontPx, area.top() + 0.3 * fontPx, area.width() - 2 * fontPx, 1.4 * fontPx),
        Qt::AlignLeft | Qt::AlignVCenter, title);
    p.setFont(font);
    QString subtitle = "Long-term average spectrum";
    if (!c_.enhancements.empty()) subtitle += "  ·  " + QString::fromStdString(c_.enhancements);
    // Left-out response parts take precedence; the "no fixed response" note appears only when
    // enhancements exist without a known response.
    if (!c_.response.notDrawn.empty()) {
        QStringList names;
        for (const auto& n : c_.response.notDrawn) names << QString::fromStdString(n);
        subtitle += "  ·  response leaves out: " + names.join(", ");
    } else if (c_.hasConverted() && !c_.enhancements.empty() && !c_.response.known) {
        subtitle += "  ·  no fixed response to draw";
    }
    p.setPen(kAxisText);
    // A long list of what the response leaves out is cut at the edge rather than overlapping it.
    subtitle = QFontMetricsF(font).elidedText(subtitle, Qt::ElideRight, area.width() - 2 * fontPx);
    p.drawText(
        QRectF(area.left() + fontPx, area.top() + 1.6 * fontPx, area.width() - 2 * fontPx, 1.4 * fontPx),
        Qt::AlignLeft | Qt::AlignVCenter, subtitle);

    // Grids and axes.
    const auto drawPanel = [&](const QRectF& r, const Range& range, double step, const QString& unit) {
        p.setPen(QPen(kGrid, 1.0));
        for (double f : ticks(l.loHz, l.hiHz)) {
            const double x = xOf(l, r, f);
            p.drawLine(QPointF(x, r.top()), QPointF(x, r.bottom()));
        }
        // The small tolerance lets the bottom line be drawn even if repeated subtraction lands a
        // hair below range.bottom.
        for (double db = range.top; db >= range.bottom - 1e-9; db -= step) {
            const double y = range.yOf(r, db);
            // In the difference panel (unit "dB") the 0 dB line is drawn darker than the grid; the
            // dBFS panel has no such line.
            p.setPen(QPen(db == 0.0 && unit == "dB" ? QColor(170, 170, 170) : kGrid, 1.0));
            p.drawLine(QPointF(r.left(), y), QPointF(r.right(), y));
            p.setPen(kAxisText);
            p.drawText(QRectF(area.left(), y - fontPx, r.left() - area.left() - 0.4 * fontPx, 2 * fontPx),
                       Qt::AlignRight | Qt::AlignVCenter, QString::number(db, 'f', 0));
        }
        p.setPen(kAxisText);
        p.save();
        // The unit label is turned a quarter turn and centred on the panel's height in the left
        // margin.
        p.translate(area.left() + 0.8 * fontPx, r.center().y());
        p.rotate(-90);
        p.drawText(QRectF(-r.height() / 2, -fontPx, r.height(), 2 * fontPx), Qt::AlignCenter, unit);
        p.restore();
        p.setPen(QPen(QColor(160, 160, 160), 1.0));
        p.setBrush(Qt::NoBrush);
        p.drawRect(r);
    };
    drawPanel(l.levels, levels, 20.0, "dBFS");
    if (!l.difference.isEmpty())
        drawPanel(l.difference, diff, diff.top - diff.bottom > 60 ? 20.0 : 10.0, "dB");
    // Tick labels, the "Hz" label and the legend all go under the lowest panel present.
    const QRectF& lowest = l.difference.isEmpty() ? l.levels : l.difference;
    p.setPen(kAxisText);
    for (double f : ticks(l.loHz, l.hiHz)) {
        const double x = xOf(l, lowest, f);
        p.drawText(QRectF(x - 2 * fontPx, lowest.bottom() + 0.2 * fontPx, 4 * fontPx, 1.4 * fontPx),
                   Qt::AlignCenter, tickText(f));
    }
    p.drawText(QRectF(lowest.right() - 3 * fontPx, lowest.bottom() + 0.2 * fontPx, 3 * fontPx, 1.4 * fontPx),
               Qt::AlignRight | Qt::AlignVCenter, "Hz");

    // Curves, clipped to their panels.
    std::vector<std::pair<QString, QPen>> legend;
    size_t sourceIndex = 0, convertedIndex = 0, differenceIndex = 0;
    for (const Curve& c : curves) {
        QPen pen;
        // The counters give the first curve of each kind the darker colour and any later one the
        // lighter; a curve with none of these prefixes (the response) is drawn as a thick dashed
        // black line.
        if (c.name.startsWith("Source"))
            pen = QPen(kSource[std::min<size_t>(sourceIndex++, 1)], 1.3);
        else if (c.name.startsWith("Converted"))
            pen = QPen(kConverted[std::min<size_t>(convertedIndex++, 1)], 1.3);
        else if (c.name.startsWith("Difference"))
            pen = QPen(kDifference[std::min<size_t>(differenceIndex++, 1)], 1.3);
        else
            pen = QPen(kResponse, 2.0, Qt::DashLine);
        const QRectF& r = c.panel == 0 ? l.levels : l.difference;
        const Range& range = c.panel == 0 ? levels : diff;
        QPainterPath path;
        bool open = false;
        for (int i = 0; i < columns; ++i) {
            const double v = c.db[i];
            // An empty or silent column ends the current subpath, so no line bridges a gap.
            if (!std::isfinite(v) || v <= measurement::kSilenceDb) {
                open = false;
                continue;
            }
            const QPointF pt(r.left() + i, range.yOf(r, v));
            open ? path.lineTo(pt) : path.moveTo(pt);
            open = true;
        }
        p.save();
        // The clip reaches one pixel beyond the panel's top and bottom, so a curve lying on the
        // panel's edge is not cut in half.
        p.setClipRect(r.adjusted(0, -1, 0, 1));
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
        p.restore();
        legend.emplace_back(c.name, pen);
    }

    // Legend, in rows under the plots.
    double x = lowest.left(), y = lowest.bottom() + 1.9 * fontPx;
    const QFontMetricsF metrics(font);
    for (const auto& [name, pen] : legend) {
        const double w = 2.2 * fontPx + metrics.horizontalAdvance(name) + 1.4 * fontPx;
        // An entry that would run past the right edge starts a new row. The second test keeps an
        // entry wider than a whole row on the current row instead of wrapping before it.
        if (x + w > lowest.right() && x > lowest.left()) {
            x = lowest.left();
            y += 1.5 * fontPx;
        }
        QPen swatch = pen;
        // Swatches are at least 2 px thick, so thin curve pens still show their colour.
        swatch.setWidthF(std::max(2.0, pen.widthF()));
        p.setPen(swatch);
        p.drawLine(QPointF(x, y + 0.7 * fontPx), QPointF(x + 1.8 * fontPx, y + 0.7 * fontPx));
        p.setPen(Qt::black);
        p.drawText(QRectF(x + 2.2 * fontPx, y, w, 1.4 * fontPx), Qt::AlignLeft | Qt::AlignVCenter, name);
        x += w;
    }
}

QImage SpectrumPlot::render(QSize size) const {
    // RGB32 has no alpha; the white fill is the ground wherever paint leaves nothing.
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    paint(p, QRectF(QPointF(0, 0), QSizeF(size)));
    p.end();
    return image;
}

bool writePng(const QImage& image, const QString& path, bool replace, QString& errorText) {
    // Refuses an existing file before anything is opened, so without `replace` the target is left
    // untouched.
    if (!replace && QFileInfo::exists(path)) {
        errorText = QString("Cannot write \"%1\": the file exists").arg(path);
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        errorText = QString("Cannot write \"%1\": %2").arg(path, file.errorString());
        return false;
    }
    QImageWriter writer(&file, "png");
    writer.setQuality(0);  // for PNG: the strongest (lossless) compression
    if (!writer.write(image)) {
        errorText = QString("Cannot write \"%1\": %2").arg(path, writer.errorString());
        // cancelWriting discards the temporary file, so a failed encode leaves any existing target
        // as it was.
        file.cancelWriting();
        return false;
    }
    // commit moves the finished temporary file onto the target; only when it succeeds does the
    // target change.
    if (!file.commit()) {
        errorText = QString("Cannot write \"%1\": %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

}  // namespace quiramo
