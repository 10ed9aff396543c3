// The spectrum window of a converted row and the preview command, on the offscreen platform.

#include <QAction>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>

#include "app/desktop/SpectrumWindow.h"
#include "engine/SpectrumCompare.h"
#include "tests/app/AppTestSupport.h"

namespace quiramo::desktop::test {
namespace {

using Sender = TableViewController::Sender;

TEST_F(AppTest, SpectrumWindowOfAConvertedRowShowsReadsOutAndExports) {
    TableViewController& w = makeWindow();
    w.queueFiles({QString::fromStdString(writeWav("tone.wav", 3 * 44100))});
    ASSERT_TRUE(waitForState(0, "Ready to convert. ")) << stateText(0);
    // Not converted yet: the spectrum is off, the preview on.
    w.menuNeedsUpdate(0);
    EXPECT_FALSE(w.contextItem(TableViewController::kSpectrum)->isEnabled());
    EXPECT_TRUE(w.contextItem(TableViewController::kPreview)->isEnabled());
    w.processQueue(Sender::convertButton);
    ASSERT_TRUE(waitForState(0, "Complete.")) << stateText(0);

    w.menuNeedsUpdate(0);
    QAction* item = w.contextItem(TableViewController::kSpectrum);
    ASSERT_TRUE(item->isEnabled());
    EXPECT_EQ(item->text(), "Show Spectrum of Converted File");
    QSignalSpy opened(&w, &TableViewController::spectrumWindowOpened);
    item->trigger();
    ASSERT_EQ(opened.count(), 1);
    auto* window = qobject_cast<SpectrumWindow*>(opened.at(0).at(0).value<QWidget*>());
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    ASSERT_TRUE(waitFor([window] { return window->isReady(); }));
    EXPECT_TRUE(window->exportButton()->isEnabled());
    // The tone is where it was written: 441 Hz, 3000 of 32768 (−20.8 dBFS).
    const SpectrumComparison& c = window->plot()->comparison();
    ASSERT_TRUE(c.hasConverted());
    const auto peak = c.source.peak(0, 300, 600);
    EXPECT_NEAR(peak.hz, 441.0, 0.05);
    EXPECT_NEAR(peak.db, 20 * std::log10(3000.0 / 32768.0), 0.1);

    // Hovering over the plots reads out the frequency and levels; off them, nothing.
    window->resize(900, 600);
    QCoreApplication::processEvents();
    SpectrumCanvas* canvas = window->canvas();
    QMouseEvent move(QEvent::MouseMove, QPointF(canvas->width() / 2.0, canvas->height() / 3.0),
                     canvas->mapToGlobal(QPointF(canvas->width() / 2.0, canvas->height() / 3.0)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(canvas, &move);
    EXPECT_TRUE(window->readout()->text().contains("Hz")) << window->readout()->text().toStdString();
    EXPECT_TRUE(window->readout()->text().contains("Source L")) << window->readout()->text().toStdString();
    QMouseEvent away(QEvent::MouseMove, QPointF(1, 1), canvas->mapToGlobal(QPointF(1, 1)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(canvas, &away);
    EXPECT_EQ(window->readout()->text(), "");

    // The export is the picture at the canvas's size.
    const QString png = QString::fromStdString(dir_.file("tone-spectrum.png"));
    QString why;
    ASSERT_TRUE(window->exportPng(png, why)) << why.toStdString();
    const QImage image(png);
    EXPECT_EQ(image.size(), canvas->size());

    // Mid and side: measured again, with their own names.
    window->midSide()->setChecked(true);
    EXPECT_FALSE(window->isReady());
    ASSERT_TRUE(waitFor([window] { return window->isReady(); }));
    EXPECT_EQ(window->plot()->comparison().source.names, (std::vector<std::string>{"Mid", "Side"}));
    window->close();
}

TEST_F(AppTest, PreviewConvertsThirtySecondsFromTheChosenPointAndOpensThem) {
    TableViewController& w = makeWindow();
    w.queueFiles({QString::fromStdString(writeWav("long.wav", 40 * 44100))});
    ASSERT_TRUE(waitForState(0, "Ready to convert. ")) << stateText(0);
    std::vector<QUrl> opened;
    w.setPreviewOpener([&opened](const QUrl& url) { opened.push_back(url); });
    QSignalSpy finished(&w, &TableViewController::previewFinished);
    w.previewFile(w.queue().jobs()[0], 5.0);
    ASSERT_TRUE(waitFor([&finished] { return finished.count() == 1; }));
    const QString path = finished.at(0).at(0).toString();
    ASSERT_FALSE(path.isEmpty()) << finished.at(0).at(1).toString().toStdString();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(path));
    // Not beside the source: in a temporary folder; the row itself stays as it was.
    EXPECT_NE(QFileInfo(path).absolutePath().toStdString(), dir_.path());
    EXPECT_EQ(stateText(0).rfind("Ready to convert. ", 0), 0u) << stateText(0);
    AudioTrack t;
    std::string why;
    ASSERT_TRUE(loadAudioTrack(path.toStdString(), t, why)) << why;
    EXPECT_EQ(static_cast<double>(t.frames), 30.0 * t.rateHz);

    // Near the end only what is left: 40 − 25 s.
    w.previewFile(w.queue().jobs()[0], 25.0);
    ASSERT_TRUE(waitFor([&finished] { return finished.count() == 2; }));
    ASSERT_TRUE(loadAudioTrack(finished.at(1).at(0).toString().toStdString(), t, why)) << why;
    EXPECT_EQ(static_cast<double>(t.frames), 15.0 * t.rateHz);
}

}  // namespace
}  // namespace quiramo::desktop::test
