#pragma once
// The WAV writer: the layout of a converted WAV file (RIFF header, plain PCM format chunk and
// data chunk header before the samples; signature chunk and carried metadata after them),
// ready for one atomic write with the samples packed in between.

#include <cstdint>
#include <vector>

#include "formats/WriterSupport.h"

namespace quiramo {
class AudioFile;

// The RIFF size limit applied to the job (writers::fitToSizeLimit with the bytes a WAV
// image has before its samples). Touches no buffer.
writers::LimitedSize fitWavToRiffLimit(AudioFile& job, uint64_t trailingBytes);

// Fills out with the file's layout. A failure leaves out empty with the job's error set.
void CreateDestBufferWAV(AudioFile& job, writers::FileLayout& out);

}  // namespace quiramo
