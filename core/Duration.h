#pragma once
// A length of audio as the table and the reports show it: whole seconds, truncated, as
// "mm:ss". Minutes keep counting past an hour ("75:00"), as a side of a record never
// needs hours.

#include <cstdint>
#include <string>

namespace quiramo {

// Whole seconds of `frames` at `frameRate`, truncated; 0 for a rate that is not positive.
unsigned long wholeSeconds(uint64_t frames, double frameRate);
// "03:07" for 187 seconds.
std::string durationText(unsigned long seconds);

}  // namespace quiramo
