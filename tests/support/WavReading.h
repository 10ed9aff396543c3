#pragma once
// Reads back a WAV file we wrote: its fmt numbers and its data chunk as bytes, by walking
// the chunks (a missing or cut chunk leaves its fields at zero or empty).

#include <cstdint>
#include <string>
#include <vector>

namespace quiramo::test {

struct WavFile {
    uint32_t fmtSize = 0;
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t bits = 0;
    std::string samples;  // the data chunk's bytes
};

WavFile readWavFile(const std::string& path);

// Channel c of 24-bit little-endian interleaved samples, as signed integers.
std::vector<int32_t> channel24(const std::string& samples, unsigned channels, unsigned c);

}  // namespace quiramo::test
