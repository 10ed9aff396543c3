/*
 * Keeps the rows of jobs and starts each pass on a thread of its own. add queues a file and starts
 * its analysis, convert and measure start passes on analysed rows without error, and remove drops
 * rows that are not busy. Every pass takes a ticket from one of two pass locks and gets a settings
 * snapshot built for that ticket: analysis uses one lock, and processing and measurement share the
 * other. Each thread holds its own reference to the job and a done flag. Finished threads are
 * joined at the next start, and waitForPasses or the destructor joins the rest.
 */
#include "engine/Queue.h"

#include <strings.h>

#include "engine/AnalysisDriver.h"
#include "engine/MeasurementDriver.h"
#include "engine/ProcessingDriver.h"
#include "platform/Log.h"
#include "platform/Paths.h"

namespace quiramo {

Queue::Queue(SnapshotSource snapshotSource) : snapshotSource_(std::move(snapshotSource)) {}

Queue::~Queue() { waitForPasses(); }

bool Queue::acceptsPath(const std::string& path) {
    const std::string ext = platform::extensionOf(path);
    // The comparison ignores case, so "Song.Flac" is accepted as well as "song.FLAC".
    for (const char* accepted : {"AIF", "AIFF", "AIFC", "WAV", "FLAC"}) {
        if (strcasecmp(ext.c_str(), accepted) == 0) return true;
    }
    return false;
}

void Queue::setNameDisplay(bool showFileExt, bool showFullPath) {
    showFileExt_ = showFileExt;
    showFullPath_ = showFullPath;
}

Queue::Job Queue::add(const std::string& path) {
    if (!acceptsPath(path)) {
        platform::log("<WARNING> Cannot add '%s' to the table view", path.c_str());
        return nullptr;
    }
    auto job = std::make_shared<AudioFile>(path, showFileExt_, showFullPath_);
    queue_.push_back(job);
    analyse(job);
    return job;
}

void Queue::analyse(const Job& job) {
    // Only a waiting record is analysed, so a second call on the same row starts nothing.
    if (job->state != kStateWaiting) return;
    start(job, analyseAudioLock_, Pass::analysis);
}

size_t Queue::convert(const RowFilter& pick) {
    return startOnAnalysed(pick, Pass::processing);
}

size_t Queue::measure(const RowFilter& pick) {
    return startOnAnalysed(pick, Pass::measurement);
}

size_t Queue::startOnAnalysed(const RowFilter& pick, Pass pass) {
    size_t started = 0;
    for (size_t row = 0; row < queue_.size(); ++row) {
        const Job& job = queue_[row];
        if (!pick(row, *job) || job->state != kStateAnalysed || job->error != 0) continue;
        // Marked at once, so a second convert command finds the row busy.
        job->state = kStateQueued;
        start(job, processAudioLock_, pass);
        ++started;
    }
    return started;
}

size_t Queue::remove(const RowFilter& pick) {
    size_t stayed = 0;
    // Walks from the last row down, so erasing a row never shifts the rows still to be visited.
    for (size_t row = queue_.size(); row-- > 0;) {
        if (!pick(row, *queue_[row])) continue;
        const int state = queue_[row]->state;
        if (state == kStateAnalysing || state == kStateQueued || state == kStateConverting) {
            platform::log("<WARNING> Cannot remove row %lu", static_cast<unsigned long>(row));
            ++stayed;
            continue;
        }
        // A pass still waiting for its lock keeps its own reference and ends unseen.
        queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(row));
    }
    return stayed;
}

void Queue::cancel(const Job& job) { job->requestCancel(); }

void Queue::start(const Job& job, PassLock& lock, Pass pass) {
    // Joins the threads that have finished first, so workers_ does not grow with every pass
    // started.
    reapFinished();
    // The ticket is taken here, on the queue's thread, before the snapshot is built; the snapshot
    // carries it as the pass's turn.
    const uint64_t ticket = lock.take();
    settings::Snapshot snapshot = snapshotSource_(PassTurn(lock, ticket));
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        // The lambda copies the shared job pointer, so the record outlives remove erasing its row.
        std::thread thread([job, snapshot = std::move(snapshot), pass, done]() {
            switch (pass) {
                case Pass::analysis:
                    AnalyseFileThread(*job, snapshot);
                    break;
                case Pass::processing:
                    ProcessFileThread(*job, snapshot);
                    break;
                case Pass::measurement:
                    MeasureFileThread(*job, snapshot);
                    break;
            }
            // This is the thread's last act, so reapFinished joins only threads that are returning
            // and never waits long.
            done->store(true, std::memory_order_release);
        });
        workers_.push_back({std::move(thread), done});
    } catch (const std::system_error& e) {
        // No thread: give the turn back so later passes are not blocked, and fail the row.
        lock.abandon(ticket);
        platform::log("<ERROR> %s", e.what());
        job->error |= kErrorUnknown;
        job->showErrorTexts();
        job->state = pass == Pass::processing ? kStateFailed : kStateAnalysed;
        job->postRefresh();
    }
}

void Queue::reapFinished() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->done->load(std::memory_order_acquire)) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

void Queue::waitForPasses() {
    // Each join blocks until that pass has ended.
    for (auto& w : workers_) {
        if (w.thread.joinable()) w.thread.join();
    }
    workers_.clear();
}

}  // namespace quiramo
