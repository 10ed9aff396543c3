// A small driver for comparing the pop/click stage with other declickers on the same file
// (bench/compare_popclick.sh):
//
//   popclick_tool make  OUT.wav SECONDS RATE      the tests' synthetic needle-drop, 24-bit stereo
//   popclick_tool run   IN.wav OUT.wav [crackle]  the stage alone on a 24-bit stereo WAV; prints
//                                                 "stage_seconds <s>" and "stage_cpu_seconds <s>"
//                                                 (reading and writing excluded)
//   popclick_tool score OUT.wav SECONDS RATE      how the repair did on the needle-drop made with
//                                                 the same SECONDS and RATE
//
// The WAV handling is the least that reads these files: PCM (plain or extensible), 24 bits,
// two channels; anything else is refused.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "record/AudioFile.h"
#include "restoration/PopClick.h"
#include "tests/restoration/NeedleDrop.h"

namespace {

using namespace quiramo;

// Holds what readWav keeps: the rate from the last accepted "fmt " chunk, and the samples of the
// first "data" chunk that follows an accepted one.
struct Wav {
    uint32_t rate = 0;
    std::vector<double> samples;  // interleaved stereo, 24-bit integer scale
};

// Bytes 0 to 2 are promoted to int and shifted at most 16, so they cannot reach the sign bit. Byte
// 3 is cast to uint32_t before its shift by 24, so a top byte of 0x80 or more stays unsigned.
uint32_t le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Reads the whole file into memory and walks its RIFF chunks. It returns true only on reaching a
// "data" chunk after an accepted "fmt " chunk. A missing or empty file gives an empty vector and
// fails the size check.
bool readWav(const char* path, Wav& wav) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 ||
        std::memcmp(file.data() + 8, "WAVE", 4) != 0) {
        return false;
    }
    bool formatOk = false;
    // The bound keeps the 8-byte chunk header inside the file. A size that runs past the end stops
    // the walk at the next test.
    for (size_t at = 12; at + 8 <= file.size();) {
        const uint32_t size = le32(file.data() + at + 4);
        const uint8_t* body = file.data() + at + 8;
        const size_t available = file.size() - at - 8;
        // Both the declared size and the bytes actually left must cover the 16 bytes read below.
        if (std::memcmp(file.data() + at, "fmt ", 4) == 0 && size >= 16 && available >= 16) {
            const uint16_t tag = le16(body);
            // Tag 1 is plain PCM and 0xFFFE is extensible; the channel count is at offset 2 and
            // the bits per sample at offset 14. A later "fmt " chunk overrides an earlier verdict.
            formatOk = (tag == 1 || tag == 0xFFFE) && le16(body + 2) == 2 && le16(body + 14) == 24;
            wav.rate = le32(body + 4);
        } else if (std::memcmp(file.data() + at, "data", 4) == 0 && formatOk) {
            // The chunk is cut to the bytes the file really holds, then to whole 6-byte stereo
            // frames. For example, 20 bytes become 18 bytes, which is 6 samples.
            const size_t bytes = std::min<size_t>(size, available) / 6 * 6;
            wav.samples.resize(bytes / 3);
            for (size_t i = 0; i < wav.samples.size(); ++i) {
                const uint8_t* s = body + 3 * i;
                // The three bytes go into the top 24 bits and an arithmetic shift right by 8
                // brings back the sign. For example, FF FF FF becomes 0xFFFFFF00, that is -256,
                // and then -1.
                const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(s[0]) << 8 |
                                                       static_cast<uint32_t>(s[1]) << 16 |
                                                       static_cast<uint32_t>(s[2]) << 24) >>
                                  8;
                wav.samples[i] = v;
            }
            return true;
        }
        // Odd-sized chunk bodies are followed by one pad byte, so a chunk of size 7 moves the walk
        // on by 16.
        at += 8 + size + (size & 1);
    }
    return false;
}

// Writes a 44-byte header followed by 24-bit little-endian samples. `count` is the number of
// interleaved samples, not frames.
bool writeWav(const char* path, uint32_t rate, const double* samples, size_t count) {
    // The RIFF size field, 36 plus the data bytes, has to fit in 32 bits.
    if (count * 3 > UINT32_MAX - 36) return false;
    const uint32_t dataBytes = static_cast<uint32_t>(count * 3);
    // Fixed fields: fmt size 16, tag 1, 2 channels, block align 6 and 24 bits. The zeros at
    // offsets 4, 24, 28 and 40 are filled in by put32 below.
    uint8_t header[44] = {'R', 'I', 'F', 'F', 0,  0, 0,   0,   'W', 'A', 'V', 'E', 'f', 'm', 't',
                          ' ', 16,  0,   0,   0,  1, 0,   2,   0,   0,   0,   0,   0,   0,   0,
                          0,   0,   6,   0,   24, 0, 'd', 'a', 't', 'a', 0,   0,   0,   0};
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) header[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put32(4, 36 + dataBytes);
    put32(24, rate);
    // Byte rate is 6 bytes per stereo frame, so 96000 Hz gives 576000.
    put32(28, rate * 6);
    put32(40, dataBytes);
    std::vector<uint8_t> data(dataBytes);
    for (size_t i = 0; i < count; ++i) {
        // Rounds to the nearest integer and clamps to the 24-bit range: 8388607.6 rounds to
        // 8388608 and is clamped to 8388607.
        const double clamped = std::fmin(8388607.0, std::fmax(-8388608.0, std::round(samples[i])));
        // The low three bytes of the two's-complement value are written, so -1 is written as FF FF
        // FF.
        const uint32_t v = static_cast<uint32_t>(static_cast<int32_t>(clamped));
        for (int b = 0; b < 3; ++b) data[3 * i + b] = static_cast<uint8_t>(v >> (8 * b));
    }
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(header), sizeof header);
    file.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // True only if the open and both writes left the stream good.
    return static_cast<bool>(file);
}

// CPU time of the whole process across all its threads, reported beside the wall-clock time.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The 2 returned here becomes the exit status of a bad command line.
int usage() {
    std::fprintf(stderr,
                 "usage: popclick_tool make OUT.wav SECONDS RATE | run IN.wav OUT.wav [crackle] | "
                 "score OUT.wav SECONDS RATE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string mode = argv[1];
    if (mode == "make" && argc == 5) {
        const test::NeedleDrop drop = test::needleDrop(std::atof(argv[4]), std::atof(argv[3]), 7, false);
        return writeWav(argv[2], static_cast<uint32_t>(drop.rateHz), drop.dirty.data(), drop.dirty.size())
                   ? 0
                   : 1;
    }
    if (mode == "run" && (argc == 4 || argc == 5)) {
        Wav wav;
        if (!readWav(argv[2], wav)) {
            std::fprintf(stderr, "%s: not a 24-bit stereo PCM WAV\n", argv[2]);
            return 1;
        }
        // Exactly one of the two stage flags is set: the first without "crackle", the second with
        // it.
        const bool crackle = argc == 5 && std::string(argv[4]) == "crackle";
        AudioFile job(argv[2], true, true);
        // Frames are the interleaved sample count halved.
        job.dstFrames = static_cast<uint32_t>(wav.samples.size() / 2);
        job.dstFrameRate = wav.rate;
        job.dstSampleBits = 24;
        job.ccc = 0.0;  // decorrelated programme: both passes
        // Only the stage call lies between the two clock readings.
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = cpuSeconds();
        const bool ok = PopClick_Crackle(job, wav.samples.data(), !crackle, crackle);
        const double cpu = cpuSeconds() - cpuStart;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // On failure nothing is printed and no output file is written.
        if (!ok) return 1;
        std::printf("stage_seconds %.3f\nstage_cpu_seconds %.3f\n", seconds, cpu);
        return writeWav(argv[3], wav.rate, wav.samples.data(), wav.samples.size()) ? 0 : 1;
    }
    if (mode == "score" && argc == 5) {
        Wav wav;
        const test::NeedleDrop drop = test::needleDrop(std::atof(argv[4]), std::atof(argv[3]));
        // A length mismatch means the file was not made with this SECONDS and RATE, or was not
        // 24-bit stereo.
        if (!readWav(argv[2], wav) || wav.samples.size() != drop.dirty.size()) {
            std::fprintf(stderr, "%s: not the needle-drop's length or format\n", argv[2]);
            return 1;
        }
        // Widens each click by 0.35 ms, truncated to whole samples: 96000 Hz gives 33.6, so 33.
        const uint64_t extension = static_cast<uint64_t>(drop.rateHz * 0.00035);
        const test::RepairScore s = test::scoreRepair(drop, wav.samples.data(), extension);
        std::printf("clicks by peak: removed / restored / of them, residual energy\n");
        for (int k = 0; k < 3; ++k) {
            std::printf("  %.0f dBFS: %d / %d / %d, %.1f dB\n", test::kClickPeaksDbfs[k], s.removed[k],
                        s.restored[k], s.clicks[k], s.residualDb(k));
        }
        std::printf("residual click energy %.1f dB\n", s.residualDb());
        // When nothing changed away from clicks, the change energy is zero and the figure is
        // printed as infinity.
        std::printf("away from clicks: %llu samples changed, change energy %.1f dB below the programme\n",
                    static_cast<unsigned long long>(s.changedFarFromClicks),
                    s.changeEnergyFarFromClicks > 0.0
                        ? -10.0 * std::log10(s.changeEnergyFarFromClicks / s.programmeEnergyFarFromClicks)
                        : INFINITY);
        return 0;
    }
    return usage();
}
