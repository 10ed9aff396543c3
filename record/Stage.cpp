/*
 * Finds a stage's buffers in the job record and opens an operation with its progress reset, log
 * line and state text. stageIO may leave the output unset; an operation that does so later calls
 * handInputOn to take its input over.
 */
#include "record/Stage.h"

#include <string>
#include <utility>

#include "platform/Assert.h"
#include "platform/Log.h"

namespace quiramo {

std::optional<StageIO> stageIO(AudioFile& job, unsigned stage, const char* function, bool mayHandOn) {
    if (stage != 1 && stage != 2) {
        QRM_FAIL("Unexpected enhancement number in %s", function);
        return std::nullopt;
    }
    StageIO io;
    io.stage = stage;
    io.frames = job.dstFrames;
    io.frameRate = static_cast<uint32_t>(job.dstFrameRate);
    const SampleBuffer* input = nullptr;
    SampleBuffer* output = nullptr;
    if (stage == 1) {
        io.type = job.filterType_1;
        input = &job.audioBuf_0;
        io.inChannels = job.srcChannels;
        output = &job.audioBuf_1;
        io.outChannels = job.dstChannels_1;
        if (!job.audioBuf_0_sub.empty()) io.sub = &job.audioBuf_0_sub;
    } else {
        io.type = job.filterType_2;
        input = &job.audioBuf_1;
        io.inChannels = job.dstChannels_1;
        output = &job.audioBuf_2;
        io.outChannels = job.dstChannels_2;
    }
    // Hand-on needs three things: the operation's consent, an output the pipeline left
    // unallocated, and equal channel counts. Only the input's size is then checked; for example,
    // stage 1 over 1000 stereo frames needs 2000 input samples.
    const bool handOn = mayHandOn && output->empty() && io.inChannels == io.outChannels;
    if (input->size() < io.frames * io.inChannels || (!handOn && output->size() < io.frames * io.outChannels)) {
        QRM_FAIL("Missing stage buffer in %s", function);
        return std::nullopt;
    }
    io.in = input->data();
    io.out = handOn ? nullptr : output->data();
    return io;
}

void handInputOn(AudioFile& job, StageIO& io) {
    if (io.out != nullptr) return;
    SampleBuffer& output = io.stage == 1 ? job.audioBuf_1 : job.audioBuf_2;
    // Moving the input into the output leaves a single buffer for the in-place work. io.in is
    // re-pointed so that neither pointer refers to the moved-from input.
    output = std::move(io.stage == 1 ? job.audioBuf_0 : job.audioBuf_1);
    io.in = io.out = output.data();
}

StageScope::StageScope(AudioFile& job, const char* displayName) : job_(job) {
    ok_ = job.updateProgressTableText(0);
    platform::log("<Info>  %s", displayName);
    job.setText(Column::state, std::string(displayName) + "...");
}

}  // namespace quiramo
