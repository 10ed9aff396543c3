/*
 * Runs the measuring pass on one record. The row shows as queued until the snapshot's shared lock
 * is free, then the source is read in full and its audio measured. The source buffers are
 * released, and the row is left analysed with either the ready text or the error texts.
 */
#include "engine/MeasurementDriver.h"

#include <mutex>

#include "engine/AnalysisDriver.h"
#include "engine/FileTypes.h"
#include "engine/Pipeline.h"
#include "platform/Log.h"
#include "record/AudioFile.h"

namespace quiramo {

void MeasureFileThread(AudioFile& job, const settings::Snapshot& snapshot) {
    settings::applySnapshot(job, snapshot);
    job.calculateSrcR128 = true;  // loudness is what the pass is for
    job.state = kStateQueued;
    job.setText(Column::state, "Queued");
    job.postRefresh();

    // It reads whole sides like a conversion, and takes turns with them.
    std::lock_guard lock(snapshot.lock());
    job.state = kStateConverting;
    job.setText(Column::state, "Reading file...");
    job.setText(Column::progress, "");
    job.postRefresh();
    platform::log("<Info> ===============================================================");
    platform::log("<Info> Measuring audio file: %s", job.inputFile.c_str());

    {
        platform::ScopedErrorCapture errors;
        // A cancel that arrives while waiting for the lock skips the read.
        if (!job.checkCancelled()) ReadSourceFile(job, false);
        // A source without frames counts as an audio data error, so nothing is measured.
        if (job.error == 0 && job.srcFrames == 0) {
            platform::log("<ERROR> The source holds no audio frames");
            job.error |= kErrorAudioData;
        }
        if (job.error == 0) MeasureSourceAudio(job);
        // Both source buffers are released on every path, whether or not measuring ran.
        job.srcAudioData.release();
        job.audioIn.release();
        // A cancelled pass gets no reason text from the captured error lines.
        if (job.error != 0 && !(job.error & kErrorCancelled) && !errors.lines().empty()) {
            job.setReason(errors.joined());
        }
    }

    if (job.error == 0) {
        job.setText(Column::state, readyText(job));
        job.setText(Column::progress, "");
    } else {
        job.showErrorTexts();
    }
    // The state is set after the texts, so the refresh shows the final row.
    job.state = kStateAnalysed;
    job.postRefresh();
}

}  // namespace quiramo
