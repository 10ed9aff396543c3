#pragma once
// The AIFF and AIFF-C writer: the layout of a converted file (form header, for AIFF-C the
// version chunk, COMM and the SSND header before the samples; the signature chunk and a
// carried ID3 chunk after them), ready for one atomic write with the samples packed in
// between. AIFF outputs carry neither bext nor iXML.

#include <cstdint>
#include <vector>

#include "formats/WriterSupport.h"

namespace quiramo {
class AudioFile;

// The ten COMM bytes of a frame rate: the fixed encodings of the six supported rates,
// any other rate as a normalised 80-bit extended value.
void encodeExtendedRate(double rate, uint8_t* bytes10);

// The FORM size limit applied to the job (writers::fitToSizeLimit with the bytes an AIFF or
// AIFF-C image has before its samples): trailingBytes are the chunks after the samples
// (signature, ID3 and their pad bytes). containerSize is the FORM size field.
writers::LimitedSize fitAiffToFormLimit(AudioFile& job, uint64_t trailingBytes);

// Fills out with the file's layout, AIFF or AIFF-C after job.dstFileType. A failure leaves
// out empty with the job's error set.
void CreateDestBufferAIFC(AudioFile& job, writers::FileLayout& out);

}  // namespace quiramo
