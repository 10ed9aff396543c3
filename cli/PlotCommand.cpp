#include "cli/PlotCommand.h"

#include <sys/stat.h>

#include <QGuiApplication>
#include <QPainter>
#include <cstdio>
#include <memory>
#include <mutex>

#include "app/SpectrumPlot.h"
#include "cli/Options.h"
#include "engine/SpectrumCompare.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "record/AudioFile.h"
#include "record/Catalogue.h"

namespace quiramo::cli {
namespace {

// The picture's size: wide enough for the legend's readings, small enough to mail.
constexpr int kWidth = 1200;
constexpr int kHeight = 720;

// Qt's painter needs a application object for its fonts; the command line has no window,
// so it asks for the offscreen platform. Made once, on the main thread, when first needed.
void ensureGuiApplication() {
    if (QGuiApplication::instance()) return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt's notes (a missing runtime folder and the like) belong in the log, not among the
    // command's results.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
        platform::log("<Info> Qt: %s", message.toUtf8().constData());
    });
    static int argc = 1;
    static char name[] = "quiramo-cli";
    static char* argv[] = {name, nullptr};
    static std::unique_ptr<QGuiApplication> app = std::make_unique<QGuiApplication>(argc, argv);
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

bool writeSpectrumPicture(const std::string& source, const std::string& converted, const AudioFile* job,
                          bool midSide, const std::string& png, std::string& errorText) {
    measurement::SpectrumOptions options;
    options.view = midSide ? measurement::SpectrumView::midSide : measurement::SpectrumView::channels;
    SpectrumComparison comparison;
    if (!compareSpectra(source, converted, job, options, comparison, errorText)) return false;
    ensureGuiApplication();
    const SpectrumPlot plot(std::move(comparison));
    const QImage image = plot.render(QSize(kWidth, kHeight));
    QString why;
    if (!writePng(image, QString::fromStdString(png), false, why)) {
        errorText = why.toStdString();
        return false;
    }
    return true;
}

std::string picturePathFor(const std::string& output) {
    const std::string base = platform::withoutExtension(output) + "-spectrum";
    std::string path = base + ".png";
    for (unsigned long n = 1; exists(path); ++n) path = platform::format("%s-%lu.png", base.c_str(), n);
    return path;
}

int plotCommand(const Options& o, settings::SettingsStore& store) {
    if (o.files.empty() || o.files.size() > 2)
        return usageError("plot takes SOURCE and at most one CONVERTED file");
    if (!o.outputDir) return usageError("plot needs -o FILE.png");
    // The response is drawn for the enhancements named here, with the run's settings.
    std::unique_ptr<AudioFile> job;
    if (o.enhancement1 || o.enhancement2) {
        settings::Selection sel;
        for (const auto& [code, type] :
             {std::pair{o.enhancement1, &sel.filterType_1}, std::pair{o.enhancement2, &sel.filterType_2}}) {
            if (!code) continue;
            const catalogue::Enhancement* e = catalogue::findEnhancementByCode(*code);
            if (!e) return usageError("unknown enhancement code '" + *code + "'; see 'quiramo-cli list'");
            *type = e->value();
        }
        job = std::make_unique<AudioFile>(o.files[0], true, true);
        std::mutex lock;
        settings::applySnapshot(*job, settings::makeSnapshot(lock, settings::readMirror(store), sel));
    }
    std::string why;
    if (!writeSpectrumPicture(o.files[0], o.files.size() > 1 ? o.files[1] : "", job.get(), o.midSide,
                              *o.outputDir, why)) {
        std::fprintf(stderr, "quiramo-cli: %s\n", why.c_str());
        return kExitFailed;
    }
    if (!o.quiet) std::printf("%s\n", o.outputDir->c_str());
    return kExitOk;
}

}  // namespace quiramo::cli
