/*
 * Converts a frame count to truncated whole seconds and formats seconds as zero-padded minutes and
 * seconds.
 */
#include "core/Duration.h"

#include <cstdio>

namespace quiramo {

unsigned long wholeSeconds(uint64_t frames, double frameRate) {
    // The cast truncates, so 100 frames at 48000 Hz give 0.
    return frameRate > 0.0 ? static_cast<unsigned long>(static_cast<double>(frames) / frameRate) : 0;
}

std::string durationText(unsigned long seconds) {
    char text[48];
    std::snprintf(text, sizeof text, "%02lu:%02lu", seconds / 60, seconds % 60);
    return text;
}

}  // namespace quiramo
