#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/Duration.h"

namespace quiramo {
namespace {

TEST(Duration, WholeSecondsAreTruncatedAndShownAsMinutesAndSeconds) {
    struct Case {
        uint64_t frames;
        double rate;
        const char* text;
    };
    const Case cases[] = {
        {0, 44100.0, "00:00"},
        {44099, 44100.0, "00:00"},  // truncated, never rounded up
        {44100, 44100.0, "00:01"},
        {187 * 48000 + 47999, 48000.0, "03:07"},
        {60 * 96000, 96000.0, "01:00"},
        {uint64_t{75} * 60 * 88200, 88200.0, "75:00"},  // minutes run on past the hour
        {uint64_t{0xFFFFFFFF}, 44100.0, "1623:11"},     // the longest a 32-bit frame count holds
        {1000, 0.0, "00:00"},                           // a rate not yet known divides nothing
        {1000, -44100.0, "00:00"},
        {1000, std::numeric_limits<double>::quiet_NaN(), "00:00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(durationText(wholeSeconds(c.frames, c.rate)), c.text)
            << c.frames << " frames at " << c.rate;
    }
}

}  // namespace
}  // namespace quiramo
