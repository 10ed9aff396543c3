/*
 * Holds the chunk walk and the checked reads that the RIFF and IFF readers share. A reader is
 * started through analyseInputFile, which opens the file and calls back into the reader's own
 * analysis. That analysis checks the form header with acceptFormId, lets walkChunks record where
 * each known chunk sits and check every chunk against the file length, and then reads those places
 * with readAt, readSignatureChunk and keepWholeChunk. Failures are recorded as bits in job.error,
 * and each helper returns false once it has set one, so the caller only has to stop.
 */
#include "formats/ReaderSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "formats/Bytes.h"
#include "formats/ReadOnlyFile.h"
#include "formats/SignatureChunk.h"
#include "platform/Log.h"

namespace quiramo::readers {
namespace {

using bytes::kChunkHeaderSize;

// The size field follows the four ID bytes, in the byte order of the format: little-endian for
// RIFF, big-endian for IFF.
uint32_t chunkSize(const uint8_t* header, ByteOrder order) {
    return order == kBigEndian ? bytes::readU32BE(header + 4) : bytes::readU32LE(header + 4);
}

// Returns the index into known, which is also the index into the caller's places array, or -1 for
// a chunk the reader does not look for.
int knownChunkIndex(const uint8_t* id, const KnownChunk* known, size_t count) {
    for (size_t k = 0; k < count; ++k) {
        if (bytes::isFourCC(id, known[k].id)) return static_cast<int>(k);
    }
    return -1;
}

}  // namespace

void analyseInputFile(AudioFile& job, bool headerOnly, AnalyseOpenFile analyse) {
    ReadOnlyFile file;
    if (!file.open(job.inputFile)) {
        // errno is copied at once, before the logging call can overwrite it.
        const int err = errno;
        // Without this the processing pass would go on with no samples at all.
        platform::log("<ERROR> Failed to open %s", job.inputFile.c_str());
        job.setReason(std::strerror(err));
        job.error |= kErrorCannotOpen;
        return;
    }
    analyse(job, file, headerOnly);
}

// The result has no terminator, so it is only usable with a precision such as "%4.4s" that stops
// after four characters.
const char* idText(const uint8_t* id) {
    return reinterpret_cast<const char*>(id);
}

void failHeader(AudioFile& job) {
    job.error |= kErrorHeader;
}

void failRead(AudioFile& job) {
    platform::log("<ERROR> Failed to read %s", job.inputFile.c_str());
    job.error |= kErrorCannotOpen;
}

bool readAt(AudioFile& job, ReadOnlyFile& file, uint64_t offset, uint8_t* destination, size_t n) {
    // seek refuses an offset past the end, and a short read covers a file that ends early; either
    // one fails the job.
    if (file.seek(offset) && file.read(destination, n) == n) return true;
    failRead(job);
    return false;
}

bool readSamples(AudioFile& job, ReadOnlyFile& file, uint64_t offset, uint64_t audioBytes) {
    platform::log("<Info>  Reading audio data");
    // The order of the tests matters: offset is checked against the length first, so length -
    // offset cannot wrap. With length 1000 and offset 44, 956 audio bytes pass and 957 fail.
    if (offset > file.length() || audioBytes > file.length() - offset) {
        failRead(job);
        return false;
    }
    // Nothing is read here; the sample bytes are only located, for a later pass to read.
    job.srcAudioInFile = true;
    job.srcAudioOffset = offset;
    job.srcAudioBytes = audioBytes;
    return true;
}

bool readOn(AudioFile& job, ReadOnlyFile& file, uint8_t* destination, size_t n) {
    // No seek: this continues from wherever the previous read or seek left the position.
    if (file.read(destination, n) == n) return true;
    failRead(job);
    return false;
}

void logChunkHeader(const uint8_t* header, ByteOrder order) {
    const uint32_t size = chunkSize(header, order);
    platform::log("<Info>  ckID = %4.4s", idText(header));
    platform::log("<Info>  ckDataSize = %x (hex) %u (dec)", size, size);
}

bool acceptFormId(AudioFile& job, const uint8_t* header, const char (&id)[5], ByteOrder order) {
    if (!bytes::isFourCC(header, id)) {
        platform::log("<ERROR> Unexpected chunk ID: %4.4s", idText(header));
        failHeader(job);
        return false;
    }
    const uint32_t size = chunkSize(header, order);
    platform::log("<Info>  ckID = %4.4s", idText(header));
    platform::log("<Info>  ckDataSize = %x (hex) %i (dec)", size, static_cast<int>(size));
    return true;
}

bool walkChunks(AudioFile& job, ReadOnlyFile& file, ByteOrder order, const KnownChunk* known,
                ChunkPlace* places, size_t count, int openEnded) {
    const uint64_t length = file.length();
    // The walk starts right after the 12-byte form header.
    uint64_t p = kFormHeaderSize;
    uint64_t discarded = 0;
    job.discardBytes = 0;
    platform::log("<Info> Eumerating remaining chunks");
    // Another chunk is read only while more than the 8 header bytes remain after p. A 20-byte file
    // therefore has no chunks at all.
    if (p + kChunkHeaderSize >= length) {
        platform::log("<Info>  Bytes from unknown chunks = %x (hex) %u (dec)", 0u, 0u);
        return true;  // no room for a chunk: the check of the mandatory chunks reports it
    }
    do {
        uint8_t header[kChunkHeaderSize];
        if (!readAt(job, file, p, header, sizeof header)) return false;
        const uint32_t size = chunkSize(header, order);
        platform::log("<Info>  ckID = %4.4s", idText(header));

        const int k = knownChunkIndex(header, known, count);
        if (k >= 0) {
            // A second chunk with a known ID fails the job instead of replacing the first one's
            // place.
            if (places[k].found) {
                platform::logText(known[k].duplicateLine);
                failHeader(job);
                return false;
            }
            // size is stored twice: size may be cut down below if this turns out to be the
            // open-ended chunk, while declaredSize keeps the header's value.
            places[k] = {true, p, size, size};
        } else {
            platform::log("<Info>  Discarding chunk");
            discarded += kChunkHeaderSize + size;
            // Nothing reads the count; it only has to stay meaningful, so it saturates.
            job.discardBytes = static_cast<uint32_t>(std::min<uint64_t>(discarded, UINT32_MAX));
        }
        platform::log("<Info>  ckDataSize = %x (hex) %u (dec)", size, size);

        const uint64_t start = p;
        // For example, a chunk at 12 with size 16 moves p to 36.
        p += kChunkHeaderSize + size;  // 64-bit: cannot wrap
        // The k >= 0 test is needed because openEnded defaults to -1, which would otherwise match
        // the index of an unknown chunk. For example, with length 1000 and a data chunk at 36 that
        // declares 0xFFFFFFFF, size becomes 1000 - 36 - 8 = 956.
        if (p > length && k >= 0 && k == openEnded) {
            // The header lies within the file (the loop's condition), so the body holds at
            // least a byte, and fewer than the size declared.
            places[k].size = static_cast<uint32_t>(length - start - kChunkHeaderSize);
            platform::log(
                "<WARNING> Chunk length overruns the file length: it holds %u bytes to the end of the file",
                places[k].size);
            p = length;
            platform::log("<Info>  %lli bytes remaining", 0LL);
            break;
        }
        if (p > length) {
            platform::log("<ERROR> Chunk length overruns the file length");
            failHeader(job);
            return false;
        }
        // An odd body is followed by a pad byte, unless it ends the file.
        if ((size & 1) && p != length) {
            platform::log("<WARNING> Chunk has an odd number of bytes");
            ++p;
        }
        // p is at most the length here, so this seek lands inside the file or at its end.
        file.seek(p);
        platform::log("<Info>  %lli bytes remaining", static_cast<long long>(length - p));
    } while (p + kChunkHeaderSize < length);
    platform::log("<Info>  Bytes from unknown chunks = %x (hex) %u (dec)", job.discardBytes,
                  job.discardBytes);
    return true;
}

bool readSignatureChunk(AudioFile& job, ReadOnlyFile& file, const ChunkPlace& place, bool headerOnly) {
    platform::log("<Info> Analysing QUER chunk");
    // Decoding looks at no more than the 66 bytes of the current layout; a longer chunk
    // from a later version keeps its extra bytes to itself.
    const size_t n =
        static_cast<size_t>(std::min<uint64_t>(kChunkHeaderSize + place.size, kSignatureChunkSize));
    // The buffer holds a full layout-2 chunk. The n bytes read are the chunk's header plus body,
    // capped at that size: a 58-byte body gives 66 and a 50-byte body gives 58.
    uint8_t chunk[kSignatureChunkSize];
    if (!readAt(job, file, place.position, chunk, n)) return false;
    // DecodeMetadataChunk reports failure only by setting job.error bits, so a change in job.error
    // is how failure is detected here.
    const int errorBefore = job.error;
    DecodeMetadataChunk(job, chunk, n, headerOnly);
    return job.error == errorBefore;
}

bool keepWholeChunk(AudioFile& job, ReadOnlyFile& file, const ChunkPlace& place,
                    std::vector<uint8_t>& store) {
    // A store that already holds bytes was filled by an earlier pass and is left as it is.
    if (!store.empty()) return true;
    // For an open-ended chunk, place.size is what the file holds, not what the header declared.
    const size_t total = static_cast<size_t>(kChunkHeaderSize + place.size);
    std::vector<uint8_t> chunk;
    try {
        // A chunk can declare up to 4 GiB, so an allocation failure is turned into a job failure
        // instead of an escaping exception.
        chunk.resize(total);
    } catch (const std::bad_alloc&) {
        reportAllocationFailure(job);
        return false;
    }
    if (!readAt(job, file, place.position, chunk.data(), total)) return false;
    // The vector is moved into store only after a complete read, so a failed read leaves store
    // empty.
    store = std::move(chunk);
    return true;
}

}  // namespace quiramo::readers
