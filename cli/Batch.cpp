/*
 * Runs the command-line commands (convert, dry-run convert, measure or plain analysis) over files
 * and folders. Folder arguments are expanded into sorted sources first. A polling loop then keeps
 * at most kLookAhead of them in a Queue, woken by CliHost refreshes or after 100 ms. When a job is
 * analysed, handle dispatches its conversion or measurement, plans a dry-run output, or finishes
 * it at once. finish builds a FileResult, and emitFinished prints the results strictly in argument
 * order. A stop signal or a closed standard output cancels every unfinished job; then empty mirror
 * folders are removed, and a summary and an exit code follow.
 */
#include "cli/Batch.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "cli/Options.h"
#include "cli/PlotCommand.h"
#include "cli/Results.h"
#include "cli/Signals.h"
#include "engine/MetricsReport.h"
#include "engine/ProcessingDriver.h"
#include "engine/Queue.h"
#include "platform/Host.h"
#include "platform/Log.h"
#include "record/AudioFile.h"
#include "record/Catalogue.h"

namespace quiramo::cli {
namespace {

namespace fs = std::filesystem;

// Files analysed ahead of the one being converted: enough to keep the next conversion fed,
// few enough that a folder of thousands does not start thousands of threads at once.
constexpr size_t kLookAhead = 4;

// The host of a run without a window: refreshes wake the main loop, the two dialogs become
// lines on standard error, and the settings read afresh come from this run's store.
class CliHost : public platform::Host {
  public:
    // `store` must outlive the host, which keeps only a reference to it.
    CliHost(settings::SettingsStore& store, bool quiet) : store_(store), quiet_(quiet) {}

    // Every refresh counts, whichever job it is for. The notify comes after the lock is released,
    // so the woken loop does not block on it.
    void postRefresh(const AudioFile*) override {
        {
            std::lock_guard lock(mutex_);
            ++refreshes_;
        }
        changed_.notify_one();
    }

    // Prints the text unless quiet and always answers false.
    bool showAlreadyProcessedWarning(const std::string& text) override {
        if (!quiet_) std::fprintf(stderr, "quiramo-cli: warning: %s\n", text.c_str());
        return false;
    }

    // Answers with the attenuate option without ever asking.
    platform::ClipAlertAnswer showClippingAlert(const std::string& text) override {
        if (!quiet_)
            std::fprintf(stderr, "quiramo-cli: clipping: %s Answering \"Attenuate\".\n", text.c_str());
        return {platform::kClipOptionAttenuate, false};
    }

    std::string readStoredSetting(const std::string& key) override { return store_.value(key); }

    // A run never changes the stored settings.
    void storeChoice(const std::string&, const std::string&) override {}

    // The refreshes so far: read before looking at the jobs, so that a refresh arriving
    // while they are looked at ends the next wait at once instead of being missed.
    unsigned refreshCount() {
        std::lock_guard lock(mutex_);
        return refreshes_;
    }

    // Waits for a refresh after the `seen` ones, or the timeout.
    void waitForChange(unsigned seen, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        // The predicate also covers refreshes that arrived before the wait started, and spurious
        // wakeups. If the count already differs from `seen`, it returns at once.
        changed_.wait_for(lock, timeout, [&] { return refreshes_ != seen; });
    }

  private:
    settings::SettingsStore& store_;
    bool quiet_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Only compared with !=, so wrapping round does not matter.
    unsigned refreshes_ = 0;
};

// A file of the run, and the subfolder it was found in under a folder argument ("" for
// files named on the command line or lying in the folder itself).
struct Source {
    std::string path;
    std::string subfolder;
    std::string problem;  // a folder argument that gave nothing: why
};

// stat follows symbolic links, so a link to a folder counts as a folder. A path that cannot be
// stat-ed is treated as a file.
bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool hidden(const fs::path& p) {
    const std::string name = p.filename().string();
    return !name.empty() && name[0] == '.';
}

// The supported files under root, in path order. Hidden files and folders are passed over
// (they hold other programs' leftovers), and so is the output folder when it lies inside
// root: earlier results are not sources.
void addFolder(const std::string& root, const std::optional<std::string>& outputDir,
               std::vector<Source>& out) {
    std::vector<fs::path> found;
    std::error_code ec;
    // Unreadable subfolders are skipped instead of failing the walk. A root that cannot be opened
    // becomes one failed Source.
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    if (ec) {
        out.push_back({root, "", "Cannot read folder: " + ec.message()});
        return;
    }
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        std::error_code typeError;
        // A separate error code is used so that one entry whose type cannot be read does not end
        // the walk; is_directory then answers false.
        const bool folder = entry.is_directory(typeError);
        if (hidden(entry.path()) ||
            (folder && outputDir && fs::equivalent(entry.path(), *outputDir, typeError))) {
            if (folder) it.disable_recursion_pending();
            continue;
        }
        if (!folder && entry.is_regular_file(typeError) && Queue::acceptsPath(entry.path().string())) {
            found.push_back(entry.path());
        }
    }
    // An error while walking reports the whole folder as a problem and drops any files found so
    // far.
    if (ec) {
        out.push_back({root, "", "Cannot read folder: " + ec.message()});
        return;
    }
    if (found.empty()) {
        out.push_back({root, "", "No WAV, AIFF, AIFF-C or FLAC files in this folder."});
        return;
    }
    // Sorting by string makes the order independent of the order the file system lists entries in.
    std::sort(found.begin(), found.end(),
              [](const fs::path& a, const fs::path& b) { return a.string() < b.string(); });
    for (const auto& p : found) {
        // For root "in" and file "in/a/b/x.wav" this gives "a/b". Files directly in root give ".",
        // which is cleared.
        std::string sub = p.parent_path().lexically_relative(root).generic_string();
        if (sub == ".") sub.clear();
        out.push_back({p.string(), sub, ""});
    }
}

// Per-file state kept across the polling loop, from being taken into the queue until the result is
// printed.
struct FileRun {
    Source source;
    Queue::Job job;
    bool added = false;
    // Counted in Batch::active_, which caps how many files are in the queue at once.
    bool active = false;  // added to the queue and not finished
    // Set once conversion or measurement has been asked for, so that a second Analysed state
    // finishes the file instead of dispatching it again.
    bool dispatched = false;
    bool finished = false;
    AudioParameters sourceParameters;  // as the analysis found them
    std::optional<OutputPlan> plan;    // dry run
    std::optional<FileResult> result;  // once finished, until printed
};

// Taken while the job is analysed, because conversion rewrites these fields.
AudioParameters sourceParametersOf(const AudioFile& job) {
    AudioParameters p;
    p.known = true;
    p.fileType = job.text(Column::fileType);
    p.frameRate = job.srcFrameRate;
    p.bits = job.srcSampleBits;
    p.floatingPoint = job.srcSampleFloat;
    p.channels = job.srcChannels;
    p.frames = job.srcFrames;
    return p;
}

MeasuredPoint pointOf(const char* name, const std::vector<std::string>& report, unsigned figures,
                      double loudness, double range, double truePeak, double momentary, double shortTerm) {
    return {name, report, figures, loudness, range, truePeak, momentary, shortTerm};
}

// Creates folder and the folders above it that are missing, noting each one made.
void makeFolders(const fs::path& folder, std::vector<std::string>& made) {
    // Walks up from `folder` to the first existing ancestor, stopping at the root, whose parent is
    // itself. It then creates the missing folders from the top down. Only folders this call
    // actually created are noted, for removal later.
    std::vector<fs::path> missing;
    std::error_code ec;
    for (fs::path p = folder; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (fs::create_directory(*it, ec)) made.push_back(it->string());
    }
}

class Batch {
  public:
    // A dry run only exists for convert, and measuring only for the other commands. The selection
    // is copied because destinationText is rewritten for each file.
    Batch(const Options& o, settings::SettingsStore& store, const settings::Selection& selection)
        : o_(o),
          store_(store),
          selection_(selection),
          mirror_(settings::readMirror(store)),
          converting_(o.command == "convert"),
          dryRun_(converting_ && o.dryRun),
          measuring_(!converting_ && o.measure),
          baseDestination_(selection.destinationText) {}

    int run();

  private:
    void handle(Queue& queue, FileRun& r, std::string& progressLine, size_t index);
    void dispatch(Queue& queue, FileRun& r);
    std::string destinationFolder(const FileRun& r) const;
    void finish(FileRun& r);
    FileResult resultOf(const FileRun& r) const;
    void emit(const FileResult& result, const AudioFile* job);
    void emitFinished();

    const Options& o_;
    settings::SettingsStore& store_;
    settings::Selection selection_;  // the destination changes per file when folders are mirrored
    settings::SettingsMirror mirror_;
    bool converting_;
    bool dryRun_;
    bool measuring_;
    std::string baseDestination_;

    std::vector<FileRun> runs_;
    // Files in the queue and not yet finished; run keeps this at most kLookAhead.
    size_t active_ = 0;
    // Index of the next run whose result may be printed.
    size_t nextToPrint_ = 0;
    bool stopping_ = false;
    unsigned succeeded_ = 0;
    unsigned failed_ = 0;
    unsigned written_ = 0;
    unsigned reported_ = 0;
    bool pictureFailed_ = false;
    // Dry-run output paths already taken by earlier files of this run.
    std::set<std::string> planned_;
    // Kept in creation order, parents before their children.
    std::vector<std::string> madeFolders_;
};

// For example, base "/out" and subfolder "a/b" give "/out/a/b".
std::string Batch::destinationFolder(const FileRun& r) const {
    // Mirrored only under a folder the user named for this run.
    if (!o_.outputDir || r.source.subfolder.empty()) return baseDestination_;
    return (fs::path(baseDestination_) / r.source.subfolder).string();
}

void Batch::dispatch(Queue& queue, FileRun& r) {
    const AudioFile* target = r.job.get();
    // Matches by address, so only this run's job is picked.
    auto pick = [target](size_t, const AudioFile& j) { return &j == target; };
    r.dispatched = true;
    if (measuring_) {
        queue.measure(pick);
        return;
    }
    // The snapshot of the pass is taken inside convert(), from selection_.
    selection_.destinationText = destinationFolder(r);
    // Only mirrored destinations need folders made here; the base destination is used as given.
    if (selection_.destinationText != baseDestination_) makeFolders(selection_.destinationText, madeFolders_);
    queue.convert(pick);
}

void Batch::handle(Queue& queue, FileRun& r, std::string& progressLine, size_t index) {
    AudioFile& job = *r.job;
    // Read once, so that every branch sees the same state.
    const int state = job.state;
    if (state == kStateAnalysed && !r.dispatched) {
        if (job.error == 0) {
            // Before a conversion can change any of them.
            r.sourceParameters = sourceParametersOf(job);
            if (!stopping_) {
                // Conversion or measurement goes to a second pass. An analyse-only run, a dry run
                // and a stopped run fall through to finish.
                if ((converting_ && !dryRun_) || measuring_) {
                    if (converting_ && o_.excerpt) setExcerpt(job, o_.excerpt->first, o_.excerpt->second);
                    dispatch(queue, r);
                    return;
                }
                if (dryRun_) {
                    // Nothing reads or writes the record meanwhile: no pass runs on it.
                    job.destinationPath = destinationFolder(r);
                    // The predicate lets PlanOutput see which paths earlier files of this run
                    // already took. The chosen path is recorded right after.
                    r.plan = PlanOutput(job, [this](const std::string& p) { return planned_.count(p) != 0; });
                    planned_.insert(r.plan->path);
                }
            }
        }
        // Reached for an analysis error, a stop, a dry run or an analyse-only command.
        finish(r);
    } else if (state == kStateConverted || state == kStateFailed ||
               (state == kStateAnalysed && r.dispatched)) {
        finish(r);
    } else if (progressLine.empty() && (state == kStateConverting || state == kStateAnalysing)) {
        const RowTexts t = job.rowTexts();
        progressLine =
            platform::format("[%zu/%zu] %s: %s %s", index + 1, runs_.size(), t.sourceNameTableText.c_str(),
                             t.stateTableText.c_str(), t.progressTableText.c_str());
    }
}

// Checks in this order: a folder problem, a file the queue refused (reported as a file-type
// error), a job error (cancelled if the cancel bit is set), converted, planned, interrupted, and
// otherwise analysed or measured.
FileResult Batch::resultOf(const FileRun& r) const {
    FileResult res;
    res.source = r.source.path;
    if (!r.source.problem.empty()) {
        res.status = "failed";
        res.text = r.source.problem;
        res.errors = {r.source.problem};
        return res;
    }
    if (!r.job) {
        res.status = "failed";
        res.text = errorTexts(kErrorFileType);
        res.errors = errorTextList(kErrorFileType);
        return res;
    }
    const AudioFile& job = *r.job;
    const RowTexts t = job.rowTexts();
    const int state = job.state;
    const int error = job.error;
    res.text = t.stateTableText;
    res.reason = t.reasonText;
    res.sourceParameters = r.sourceParameters;
    if (error != 0) {
        res.status = (error & kErrorCancelled) ? "cancelled" : "failed";
        res.errors = errorTextList(error);
    } else if (state == kStateConverted) {
        res.status = "converted";
        res.output = t.destinationNameTableText;
        res.warnings = job.processingWarningTextList();
        AudioParameters& out = res.outputParameters;
        out.known = true;
        out.fileType = catalogue::fileTypeText(job.dstFileType);
        out.frameRate = job.dstFrameRate;
        out.bits = job.dstSampleBits;
        out.channels = job.dstChannelsData;
        out.frames = job.dstFrames;
    } else if (r.plan) {
        res.status = "planned";
        res.output = r.plan->path;
        res.text = "Dry run, nothing written.";
        res.warnings = analysisWarningTextList(job.warning);
        AudioParameters& out = res.outputParameters;
        out.known = true;
        out.fileType = catalogue::fileTypeText(r.plan->fileType);
        out.frameRate = r.plan->frameRate;
        out.bits = r.plan->bits;
        out.channels = r.plan->channels;
        out.frames = r.plan->frames;
    } else if (stopping_ && (converting_ || measuring_)) {
        res.status = "not converted";
        res.text = converting_ ? "Not converted: interrupted" : "Not measured: interrupted";
    } else {
        res.status = r.dispatched ? "measured" : "analysed";
        res.warnings = analysisWarningTextList(job.warning);
    }

    // Metrics are reported only for error-free jobs that finished a pass.
    if (error == 0 && (state == kStateConverted || state == kStateAnalysed)) {
        if (!job.srcMetrics.empty()) {
            res.metrics.push_back(pointOf("source", job.srcMetrics, job.srcR128Figures, job.srcLoudnessValue,
                                          job.srcLoudnessRange, job.srcMaxTruePeakLevel,
                                          job.srcMaxMomentaryLoudness, job.srcMaxShortTermLoudness));
        }
        if (state == kStateConverted) {
            if (!job.midMetrics.empty())
                res.metrics.push_back(pointOf("midEnhancement", job.midMetrics, 0, 0, 0, 0, 0, 0));
            res.metrics.push_back(pointOf("converted", job.dstMetrics, job.dstR128Figures,
                                          job.dstLoudnessValue, job.dstLoudnessRange, job.dstMaxTruePeakLevel,
                                          job.dstMaxMomentaryLoudness, job.dstMaxShortTermLoudness));
        }
    }
    return res;
}

// The report number goes up only when appendMetricsReport actually produced a report.
void Batch::emit(const FileResult& result, const AudioFile* job) {
    if (o_.json) {
        std::printf("%s\n", resultJson(result).c_str());
    } else {
        std::printf("%s\n", resultLine(result).c_str());
        if (job && (o_.report || measuring_)) {
            std::vector<std::string> lines;
            if (appendMetricsReport(*job, reported_ + 1, lines)) {
                ++reported_;
                for (const auto& l : lines) std::printf("%s\n", l.c_str());
            }
        }
    }
    // Flushed after each result so that a reader on a pipe sees it as soon as it is printed.
    std::fflush(stdout);
}

void Batch::finish(FileRun& r) {
    r.finished = true;
    if (r.active) {
        r.active = false;
        --active_;
    }
    // Clears the progress line on a terminal before the result is printed.
    if (!o_.quiet && isatty(STDERR_FILENO)) std::fputs("\r\033[K", stderr);
    r.result = resultOf(r);
    // A failed picture leaves the status unchanged but makes the exit code a failure.
    if (o_.plot && r.result->status == "converted") {
        std::string why;
        const std::string png = picturePathFor(r.result->output);
        if (!writeSpectrumPicture(r.source.path, r.result->output, r.job.get(), false, png, why)) {
            std::fprintf(stderr, "quiramo-cli: no spectrum picture for %s: %s\n", r.result->output.c_str(),
                         why.c_str());
            pictureFailed_ = true;
        }
    }
    const std::string& status = r.result->status;
    const bool ok =
        status == "converted" || status == "analysed" || status == "measured" || status == "planned";
    ok ? ++succeeded_ : ++failed_;
    if (status == "converted") ++written_;
    emitFinished();
}

// Results come out in the order of the arguments, whichever file ends first.
void Batch::emitFinished() {
    // Stops at the first unfinished run. If file 2 ends before file 1, both are printed once file
    // 1 finishes.
    while (nextToPrint_ < runs_.size() && runs_[nextToPrint_].finished) {
        FileRun& r = runs_[nextToPrint_++];
        emit(*r.result, r.job.get());
        // The printed result is dropped, since a folder may hold thousands of files.
        r.result.reset();
    }
}

int Batch::run() {
    std::vector<Source> sources;
    for (const auto& arg : o_.files) {
        if (isDirectory(arg)) {
            addFolder(arg, o_.outputDir, sources);
        } else {
            sources.push_back({arg, "", ""});
        }
    }
    // runs_ is not resized after this, so references into it stay valid through the loop.
    for (auto& s : sources) {
        FileRun r;
        r.source = std::move(s);
        runs_.push_back(std::move(r));
    }

    CliHost host(store_, o_.quiet);
    // The host is cleared only after the queue has been destroyed, below.
    platform::setHost(&host);
    const bool showProgress = !o_.quiet && isatty(STDERR_FILENO);
    size_t next = 0;
    {
        // The snapshot reads selection_ when each pass starts, after dispatch has set the file's
        // destination.
        Queue queue([this](PassTurn turn) { return settings::makeSnapshot(turn, mirror_, selection_); });
        size_t firstUnfinished = 0;
        for (;;) {
            const unsigned seen = host.refreshCount();
            if (!stopping_ && (stopSignal() != 0 || standardOutputClosed())) {
                // A closed standard output without a signal is recorded as SIGPIPE, so the run
                // exits with 128 + SIGPIPE.
                if (stopSignal() == 0) requestStop(SIGPIPE);
                stopping_ = true;
                for (auto& r : runs_) {
                    if (r.job && !r.finished) queue.cancel(r.job);
                }
            }
            // Fills free slots in argument order. Sources with a problem, and files the queue
            // refuses, are finished at once without taking a slot.
            while (!stopping_ && next < runs_.size() && active_ < kLookAhead) {
                FileRun& r = runs_[next++];
                r.added = true;
                if (!r.source.problem.empty()) {
                    finish(r);
                    continue;
                }
                r.job = queue.add(r.source.path);
                if (!r.job) {
                    finish(r);
                    continue;
                }
                r.active = true;
                ++active_;
            }
            std::string progressLine;
            while (firstUnfinished < next && runs_[firstUnfinished].finished) ++firstUnfinished;
            for (size_t i = firstUnfinished; i < next; ++i) {
                FileRun& r = runs_[i];
                if (!r.finished) handle(queue, r, progressLine, i);
            }
            // Done once every file has been taken in (or the run is stopping) and none is still
            // active.
            const bool allDone = (stopping_ || next == runs_.size()) && active_ == 0;
            if (allDone) break;
            if (showProgress && !progressLine.empty()) {
                std::fprintf(stderr, "\r\033[K%s", progressLine.c_str());
                std::fflush(stderr);
            }
            // The 100 ms timeout also bounds how long a stop signal can go unnoticed.
            host.waitForChange(seen, std::chrono::milliseconds(100));
        }
        if (showProgress) std::fputs("\r\033[K", stderr);
        // Waits for the passes still running before the queue is destroyed.
        queue.waitForPasses();
    }
    platform::setHost(nullptr);

    // Folders made for mirrored outputs that got none (failed or stopped) go again.
    for (auto it = madeFolders_.rbegin(); it != madeFolders_.rend(); ++it) ::rmdir(it->c_str());

    const int signal = stopSignal();
    if (!o_.quiet) {
        std::string summary;
        if (dryRun_) {
            summary = platform::format("%u planned, %u failed; nothing written", succeeded_, failed_);
        } else if (converting_) {
            summary = platform::format("%u converted, %u failed", succeeded_, failed_);
            if (written_ > 0) {
                // Destination option 1 writes each output beside its source.
                summary += selection_.destinationOption == 1 ? "; files written beside their sources"
                                                             : "; files written into " + baseDestination_;
            }
        } else {
            summary = platform::format("%u %s, %u failed", succeeded_, measuring_ ? "measured" : "analysed",
                                       failed_);
        }
        if (signal != 0) {
            summary += platform::format("; stopped (%s)", strsignal(signal));
            if (next < runs_.size()) summary += platform::format(", %zu not started", runs_.size() - next);
        }
        std::fprintf(stderr, "quiramo-cli: %s\n", summary.c_str());
    }
    // The shell convention for a process ended by a signal.
    if (signal != 0) return 128 + signal;
    return failed_ == 0 && !pictureFailed_ ? kExitOk : kExitFailed;
}

}  // namespace

int runBatch(const Options& o, settings::SettingsStore& store, const settings::Selection& selection) {
    // An empty file list is a usage error, and no batch is built.
    if (o.files.empty()) return usageError(o.command + " needs at least one FILE or FOLDER");
    return Batch(o, store, selection).run();
}

}  // namespace quiramo::cli
