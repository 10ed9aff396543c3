/*
 * Walks a WAV file's chunks to fill a WavFile with its fmt numbers and data bytes, then splits
 * 24-bit interleaved samples into one channel's signed values.
 */
#include "tests/support/WavReading.h"

#include "formats/Bytes.h"
#include "tests/support/TestEnvironment.h"

namespace quiramo::test {

WavFile readWavFile(const std::string& path) {
    const std::string file = slurp(path);
    const auto* b = reinterpret_cast<const uint8_t*>(file.data());
    WavFile w;
    // The walk starts after the 12-byte RIFF header, which is not checked.
    size_t at = 12;
    while (at + 8 <= file.size()) {
        const std::string id = file.substr(at, 4);
        const uint32_t size = bytes::readU32LE(b + at + 4);
        // A chunk that runs past the end stops the walk, so later chunks keep their defaults.
        if (at + 8 + size > file.size()) break;
        if (id == "fmt " && size >= 16) {
            w.fmtSize = size;
            w.formatTag = bytes::readU16LE(b + at + 8);
            w.channels = bytes::readU16LE(b + at + 10);
            w.rate = bytes::readU32LE(b + at + 12);
            w.bits = bytes::readU16LE(b + at + 22);
        } else if (id == "data") {
            w.samples = file.substr(at + 8, size);
        }
        // Odd-sized chunks carry one pad byte, so a size of 5 advances by 14.
        at += 8 + size + (size & 1);
    }
    return w;
}

std::vector<int32_t> channel24(const std::string& samples, unsigned channels, unsigned c) {
    std::vector<int32_t> v;
    // Channel c starts 3*c bytes in and steps one whole frame; a partial last sample is dropped.
    for (size_t at = 3 * c; at + 3 <= samples.size(); at += 3 * channels) {
        const auto* p = reinterpret_cast<const uint8_t*>(samples.data() + at);
        int32_t x = p[0] | (p[1] << 8) | (p[2] << 16);
        // Sign-extends bit 23, so 0xFFFFFF becomes -1.
        if (x & 0x800000) x -= 0x1000000;
        v.push_back(x);
    }
    return v;
}

}  // namespace quiramo::test
