#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/Random.h"

namespace quiramo::platform {
namespace {

TEST(Random, AnInstalledSourceServesEveryDrawUntilRemoved) {
    SeededRandomSource a(11), expected(11);
    std::vector<uint32_t> want(10);
    for (uint32_t& v : want) v = expected.next();
    std::vector<uint32_t> got(10);
    {
        ScopedRandomSource installed(a);
        got[0] = random32();
        random32(got.data() + 1, 9);
    }
    EXPECT_EQ(got, want);
    // Removed: the platform's generator draws again and the source is left alone.
    std::vector<uint32_t> platformDraws(4);
    random32(platformDraws.data(), 4);
    EXPECT_EQ(a.next(), expected.next());
}

}  // namespace
}  // namespace quiramo::platform
