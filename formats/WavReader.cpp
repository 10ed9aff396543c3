/*
 * Analyses a WAV file and fills the job's source description: channels, rate, sample depth and
 * format, where the samples are, and the metadata chunks kept for the output. The RIFF form header
 * is checked first. The chunk walk then records every known chunk and treats the data chunk as the
 * one allowed to run past the end of the file. The chunks are examined in a fixed order after
 * that: fmt, then data, which needs fmt's channel count and sample size, then the signature chunk,
 * then bext, iXML and ID3. The first failure sets an error bit on the job and ends the analysis.
 */
#include "formats/WavReader.h"

#include <cstdint>
#include <vector>

#include "record/AudioFile.h"
#include "record/Catalogue.h"
#include "formats/Bytes.h"
#include "formats/ReadOnlyFile.h"
#include "formats/ReaderSupport.h"
#include "platform/Log.h"

namespace quiramo {
namespace {

using bytes::kChunkHeaderSize;
using readers::ChunkPlace;
using readers::failHeader;

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;  // IEEE 754, what audio editors export at 32 bits
constexpr uint16_t kFormatExtensible = 0xFFFE;
// This is the number of bytes the extensible part adds: 40 - 18 = 22.
constexpr uint16_t kExtensibleCbSize = 22;
constexpr uint32_t kStereoChannelMask = 3;  // front left | front right

// The chunks the reader keeps, in the order they are examined after the walk.
enum ChunkSlot { kFmt, kData, kSignature, kBext, kIXML, kID3, kKnownChunkCount };

// The entries follow ChunkSlot's order, so places[kData] and the like index the walk's results,
// and kData can be passed to the walk as the open-ended slot.
constexpr readers::KnownChunk kKnownChunks[kKnownChunkCount] = {
    {"fmt ", "<ERROR> There can only be one FMT chunk"},
    {"data", "<ERROR> There can only be one DATA chunk"},
    {"QUER", "<ERROR> There can only be one QUER chunk"},
    {"bext", "<ERROR> There can only be one BEXT chunk"},
    {"iXML", "<ERROR> There can only be one iXML chunk"},
    {"ID3 ", "<ERROR> There can only be one ID3v2 chunk"},
};

using ChunkPlaces = ChunkPlace[kKnownChunkCount];

bool readRiffHeader(AudioFile& job, ReadOnlyFile& file) {
    platform::log("<Info> Analysing RIFF chunk");
    // A file shorter than the header leaves zeros, which match neither ID.
    uint8_t header[readers::kFormHeaderSize] = {};
    // The position is set explicitly, because the analysis must begin at the start of the file
    // wherever it was left.
    file.seek(0);
    file.read(header, sizeof header);
    // A short read without an I/O error is not a failure here: the zeroed rest then fails the ID
    // checks.
    if (file.failed()) {
        readers::failRead(job);
        return false;
    }
    if (!readers::acceptFormId(job, header, "RIFF", kLittleEndian)) return false;
    if (!bytes::isFourCC(header + 8, "WAVE")) {
        // srcFileType is cleared, so a wrong form type leaves no file type claimed.
        job.srcFileType = 0;
        platform::log("<ERROR> format = file_unknown");
        failHeader(job);
        return false;
    }
    job.srcFileType = catalogue::kFileWAV;
    platform::log("<Info>  format = WAV");
    platform::log("<Info>  RIFF chunk is good");
    return true;
}

// The extensible part of a 40-byte fmt body with cbSize 22.
bool examineExtensible(AudioFile& job, const uint8_t* body) {
    // Offsets into the fmt body: 14 is wBitsPerSample (the container width), 16 is cbSize, 18 is
    // the valid bits, 20 is the channel mask, and 24 is the start of the sub-format GUID. Only its
    // first two bytes are compared.
    const uint16_t containerBits = bytes::readU16LE(body + 14);
    const uint16_t validBits = bytes::readU16LE(body + 18);
    const uint32_t channelMask = bytes::readU32LE(body + 20);
    const uint16_t subFormat = bytes::readU16LE(body + 24);

    if (validBits == 0 || validBits > containerBits) {
        platform::log("<ERROR> Unexpected wValidBitsPerSample: %u", validBits);
        failHeader(job);
        return false;
    }
    platform::log("<Info>  Valid sample bits = %x (hex) %u (dec)", validBits, validBits);
    const uint32_t validBytes = (validBits + 7u) / 8u;
    // For example, 20 valid bits in a 24-bit container give 3 bytes, which matches srcSampleBytes,
    // so srcSampleBits becomes 20. For 24 bits in a 32-bit container, 3 is not 4, and the 32-bit
    // width from examineFmt stays.
    if (validBytes == job.srcSampleBytes) {
        job.srcSampleBits = validBits;
    } else {
        // Samples padded into wider containers (24 in 32, say) are stored left-justified:
        // read at the container's width they keep their values (the padding bits are
        // zero), and the depth check decides on that width.
        platform::log("<WARNING> Valid sample bits (%u) do not fill the %u-bit container", validBits,
                      static_cast<unsigned>(containerBits));
    }
    platform::log("<Info>  Sample bytes = %x (hex) %u (dec)", job.srcSampleBytes, job.srcSampleBytes);

    platform::log("<Info>  Channel mask = %x (hex) %u (dec)", channelMask, channelMask);
    // The mismatch is only logged; the job goes on.
    if (channelMask != kStereoChannelMask) {
        platform::log("<ERROR> Channel mask should be %d", static_cast<int>(kStereoChannelMask));
    }
    platform::log("<Info>  wFormatTag is %x (hex) %u (dec)", subFormat, subFormat);
    if (subFormat == kFormatFloat) {
        platform::log("<Info>  Extensible file format (%u) is IEEE floating point", subFormat);
        job.srcSampleFloat = true;
        return true;
    }
    if (subFormat != kFormatPcm) {
        platform::log("<ERROR> Extensible file format (%u) is non-PCM", subFormat);
        job.error |= kErrorCompression;
        return false;
    }
    platform::log("<Info>  Extensible file format (%u) is PCM", subFormat);
    return true;
}

bool examineFmt(AudioFile& job, ReadOnlyFile& file, const ChunkPlace& place) {
    platform::log("<Info> Analysing fmt chunk");
    // Header and body in one read; the size is checked first so a hostile size never
    // decides how much is read.
    uint8_t chunk[kChunkHeaderSize + 40];
    // The header is read first only so that it can be logged before the size check.
    if (!readers::readAt(job, file, place.position, chunk, kChunkHeaderSize)) return false;
    readers::logChunkHeader(chunk, kLittleEndian);
    const uint32_t size = place.size;
    // Only the 16-, 18- and 40-byte forms are accepted, so the second read never goes beyond the
    // 48-byte buffer.
    if (size != 16 && size != 18 && size != 40) {
        platform::log("<ERROR> Unexpected ckDataSize: %u", size);
        failHeader(job);
        return false;
    }
    if (!readers::readAt(job, file, place.position, chunk, kChunkHeaderSize + size)) return false;
    const uint8_t* body = chunk + kChunkHeaderSize;

    const uint16_t formatTag = bytes::readU16LE(body);
    if (formatTag == kFormatPcm) {
        platform::log("<Info>  wFormatTag is %i (WAVE_FORMAT_PCM)", formatTag);
    } else if (formatTag == kFormatFloat) {
        platform::log("<Info>  wFormatTag is %i (WAVE_FORMAT_IEEE_FLOAT)", formatTag);
        job.srcSampleFloat = true;
    } else if (formatTag == kFormatExtensible && size == 40) {
        platform::log("<Info>  wFormatTag is %i (WAVE_FORMAT_EXTENSIBLE)", formatTag);
    } else {
        platform::log("<ERROR> Unexpected wFormatTag: %x (hex) %u (dec), ckDataSize: %x (hex) %u (dec)",
                      formatTag, formatTag, size, size);
        job.error |= kErrorCompression;
        return false;
    }

    const uint16_t channels = bytes::readU16LE(body + 2);
    const uint32_t frameRate = bytes::readU32LE(body + 4);
    const uint32_t avgBytesPerSec = bytes::readU32LE(body + 8);
    const uint16_t blockAlign = bytes::readU16LE(body + 12);
    const uint16_t bits = bytes::readU16LE(body + 14);
    job.srcChannels = channels;
    job.srcFrameRate = frameRate;
    job.srcSampleBits = bits;
    // Bits are rounded up to whole bytes: 12 bits give 2 bytes and 24 bits give 3.
    job.srcSampleBytes = (bits + 7u) / 8u;
    platform::log("<Info>  nChannels = %x (hex) %u (dec)", job.srcChannels, job.srcChannels);
    platform::log("<Info>  Frame rate = %.1f", job.srcFrameRate);
    platform::log("<Info>  nAvgBytesPerSec = %x (hex) %u (dec)", avgBytesPerSec, avgBytesPerSec);
    platform::log("<Info>  nBlockAlign = %x (hex) %u (dec)", blockAlign, blockAlign);
    platform::log("<Info>  Sample bits = %x (hex) %u (dec)", job.srcSampleBits, job.srcSampleBits);
    platform::log("<Info>  Sample bytes = %x (hex) %u (dec)", job.srcSampleBytes, job.srcSampleBytes);

    // The frame count divides by channels × sample bytes: a header without either
    // describes no audio at all.
    if (channels == 0) {
        platform::log("<ERROR> Unexpected nChannels: %u", channels);
        failHeader(job);
        return false;
    }
    if (bits == 0) {
        platform::log("<ERROR> Unexpected wBitsPerSample: %u", bits);
        failHeader(job);
        return false;
    }

    if (size == 18 || size == 40) {
        const uint16_t cbSize = bytes::readU16LE(body + 16);
        platform::log("<Info>  cbSize = %x (hex) %i (dec)", cbSize, cbSize);
        // A 40-byte body is examined as extensible only when cbSize is 22. Any other size
        // tolerates only a cbSize of 0.
        if (size == 40 && cbSize == kExtensibleCbSize) {
            if (!examineExtensible(job, body)) return false;
        } else if (cbSize != 0) {
            platform::log("<ERROR> Unexpected cbSize: %u", cbSize);
            failHeader(job);
            return false;
        }
    }
    platform::log("<Info>  fmt chunk is good");
    return true;
}

bool examineData(AudioFile& job, ReadOnlyFile& file, const ChunkPlace& place, bool haveFmt, bool headerOnly) {
    // A missing fmt chunk is reported here, not by AnalyseWAV, so that a missing data chunk is
    // reported first.
    if (!place.found) {
        platform::log("<ERROR> This file is missing a data chunk");
        failHeader(job);
        return false;
    }
    if (!haveFmt) {
        platform::log("<ERROR> This file is missing a fmt chunk");
        failHeader(job);
        return false;
    }
    platform::log("<Info> Analysing data chunk");
    uint8_t header[kChunkHeaderSize];
    if (!readers::readAt(job, file, place.position, header, sizeof header)) return false;
    readers::logChunkHeader(header, kLittleEndian);

    // Both factors are non-zero (examineFmt) and the product fits 32 bits (16 × 13 bits).
    const uint64_t frameBytes = uint64_t{job.srcSampleBytes} * job.srcChannels;
    // Trailing bytes that do not make a whole frame are dropped. With 2 channels × 3 bytes and a
    // 1000-byte body, this gives 166 frames and 996 audio bytes, which triggers the warning below.
    job.srcFrames = static_cast<uint32_t>(place.size / frameBytes);
    const uint64_t audioBytes = uint64_t{job.srcFrames} * frameBytes;  // <= place.size
    platform::log("<Info>  Sample frames = %x (hex) %u (dec)", job.srcFrames, job.srcFrames);
    platform::log("<Info>  Audio data is %u bytes", static_cast<uint32_t>(audioBytes));
    // The comparison is with the declared size, so an open-ended data chunk that was cut down also
    // warns.
    if (audioBytes != place.declaredSize)
        platform::log("<WARNING> Discrepancy in audio data length between fmt and data");

    // The header-only pass does not locate the samples.
    if (!headerOnly && !readers::readSamples(job, file, place.position + kChunkHeaderSize, audioBytes)) {
        return false;
    }
    platform::log("<Info>  data chunk is good");
    return true;
}

// bext, iXML and ID3 are kept whole for the output.
bool keepMetadataChunk(AudioFile& job, ReadOnlyFile& file, const ChunkPlace& place, const char* title,
                       std::vector<uint8_t>& store, const char* goodLine) {
    // The header is read and logged on its own before keepWholeChunk. keepWholeChunk can skip its
    // read when the store is already filled, so the log lines still appear then.
    platform::logText(title);
    uint8_t header[kChunkHeaderSize];
    if (!readers::readAt(job, file, place.position, header, sizeof header)) return false;
    readers::logChunkHeader(header, kLittleEndian);
    if (!readers::keepWholeChunk(job, file, place, store)) return false;
    platform::logText(goodLine);
    return true;
}

}  // namespace

// This form opens job.inputFile. Passing &AnalyseWAV picks the three-argument overload, because
// the parameter type is AnalyseOpenFile.
void AnalyseWAV(AudioFile& job, bool headerOnly) {
    job.srcEndianessValues = kLittleEndian;
    job.srcEndianessData = kLittleEndian;
    readers::analyseInputFile(job, headerOnly, &AnalyseWAV);
}

void AnalyseWAV(AudioFile& job, ReadOnlyFile& file, bool headerOnly) {
    job.srcEndianessValues = kLittleEndian;
    job.srcEndianessData = kLittleEndian;
    // These flags are set only on some paths, so they are cleared first: the same job can come
    // through here again for its processing pass.
    job.srcSampleFloat = false;
    job.srcAudioInFile = false;
    if (!readRiffHeader(job, file)) return;

    // A data chunk may run past the end of the file: streaming recorders write their
    // samples before they know how many there will be (and often never go back to state
    // it), and a recorder that stopped dead leaves the same. The samples there are are read.
    ChunkPlaces places;
    // Passing kData allows a data chunk that the file cuts short.
    if (!readers::walkChunks(job, file, kLittleEndian, kKnownChunks, places, kData)) return;

    // fmt must be examined before data, because examineData divides by the channels and sample
    // bytes that examineFmt sets.
    if (places[kFmt].found && !examineFmt(job, file, places[kFmt])) return;
    if (!examineData(job, file, places[kData], places[kFmt].found, headerOnly)) return;
    if (places[kSignature].found && !readers::readSignatureChunk(job, file, places[kSignature], headerOnly)) {
        return;
    }
    if (places[kBext].found &&
        !keepMetadataChunk(job, file, places[kBext], "<Info> Analysing Broadcast Wave chunk",
                           job.srcBextChunkData, "<Info>  BEXT chunk is good")) {
        return;
    }
    if (places[kIXML].found && !keepMetadataChunk(job, file, places[kIXML], "<Info> Analysing iXML chunk",
                                                  job.srcIXMLChunkData, "<Info>  iXML chunk is good")) {
        return;
    }
    // The ID3 chunk is the last step; whether it was kept does not change what happens next.
    if (places[kID3].found) {
        keepMetadataChunk(job, file, places[kID3], "<Info> Analysing ID3v2 chunk", job.srcID3ChunkData,
                          "<Info>  ID3v2 chunk is good");
    }
}

}  // namespace quiramo
