#pragma once
// The measuring pass: a loudness scanner over an analysed source. It reads every sample and
// adds the source's R128 loudness and level metrics to its report, the figures a conversion
// reports for its source, and writes nothing.

#include "record/Settings.h"

namespace quiramo {
class AudioFile;

// Runs the whole pass on the calling thread (the queue starts a thread for it). The record
// comes from an analysis without errors and ends analysed again (state 4): "Ready to
// convert. " with any new warning, or the error texts.
void MeasureFileThread(AudioFile& job, const settings::Snapshot& snapshot);

}  // namespace quiramo
