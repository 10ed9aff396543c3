#pragma once
// The one place that knows which reader and which writer serve each file type.

#include <cstdint>
#include <string>
#include <vector>

#include "formats/WriterSupport.h"

namespace quiramo {
class AudioFile;

// Reads the source with the reader of job.srcFileType; an unknown type logs and sets
// "Invalid file type. ".
void ReadSourceFile(AudioFile& job, bool headerOnly);

// Packs count frames of the converted audio in audioBuf_2 from frame first into out, as the
// output stores them (writers::FramePacker): the writers take the output through this a
// block at a time as they write it.
void PackOutputFrames(AudioFile& job, uint64_t first, size_t count, uint8_t* out);

// Builds the output with the writer of job.dstFileType: for WAV and AIFF the layout around
// the samples, which the caller writes with the samples packed in between; FLAC straight to
// path, packing as it encodes.
void WriteDestination(AudioFile& job, writers::FileLayout& layout, const std::string& path);

}  // namespace quiramo
