#pragma once
// The stage contract every enhancement operation follows, written once.
//
// An operation takes only the stage number (1 or 2) and finds the rest in the job record:
// stage 1 reads filterType_1 and audioBuf_0 (source channels per frame) and writes
// audioBuf_1 (dstChannels_1); stage 2 reads filterType_2 and audioBuf_1 and writes
// audioBuf_2 (dstChannels_2). Both run over dstFrames frames at dstFrameRate. The pipeline
// allocates the zero-filled output before the stage.
//
// Convention of every operation: progress to 0, the "<Info>  %s" line with its display
// name, the state text "<name>...", progress walked towards 100, and error 0 at the end.
// StageScope does the opening; complete() the end.

#include <cstdint>
#include <optional>

#include "record/AudioFile.h"

namespace quiramo {

struct StageIO {
    unsigned stage = 0;
    uint64_t type = 0;
    const double* in = nullptr;
    uint32_t inChannels = 0;
    double* out = nullptr;
    uint32_t outChannels = 0;
    uint64_t frames = 0;
    uint32_t frameRate = 0;  // 44100, 48000, 88200 or 96000 for every enhancement stage
    // Stage 1 of the two CD-4 types only: the extra working buffer (source channels).
    SampleBuffer* sub = nullptr;
};

// The stage's buffers and figures. Raises "Unexpected enhancement number in %s" for a
// stage other than 1 or 2 and "Missing stage buffer in %s" when a buffer is smaller than the
// contract says, with `function` as the placeholder; nothing then.
//
// An operation that can work in its input and hand that buffer on as the output passes
// mayHandOn: the pipeline then may leave the output unallocated (input and output have the
// same channels), and `out` is nullptr until the operation takes the input over.
std::optional<StageIO> stageIO(AudioFile& job, unsigned stage, const char* function, bool mayHandOn = false);

// For an operation that found its output unallocated (io.out nullptr): the stage input buffer
// becomes the output, and io.in and io.out both point to it, for the operation to work in
// place. Does nothing when the output was allocated.
void handInputOn(AudioFile& job, StageIO& io);

// Opens an operation: progress 0, "<Info>  %s" with the name, state text "name...".
// ok() is false when the job was asked to stop at the first report.
class StageScope {
  public:
    StageScope(AudioFile& job, const char* displayName);
    bool ok() const { return ok_; }
    // The operation completed: error 0.
    void complete() { job_.error = 0; }

  private:
    AudioFile& job_;
    bool ok_;
};

}  // namespace quiramo
