#pragma once
// The WAV writer: the whole image of a converted WAV file in memory (RIFF header, plain PCM
// format chunk, data, signature chunk, carried metadata), ready for one atomic write.

#include <cstdint>
#include <vector>

#include "formats/WriterSupport.h"

namespace quiramo {
class AudioFile;

// The RIFF size limit applied to the job (writers::fitToSizeLimit with the bytes a WAV
// image has before its samples). Touches no buffer.
writers::LimitedSize fitWavToRiffLimit(AudioFile& job, uint64_t trailingBytes);

// Appends the whole file image to out. A failure leaves out empty with the job's error set.
void CreateDestBufferWAV(AudioFile& job, std::vector<uint8_t>& out);

}  // namespace quiramo
