/*
 * Checks parseSize and memoryCeiling. parseSize reads byte counts with K, M or G suffixes in
 * either case, fractions, and MiB or GB spellings, all as powers of 1024. It rejects empty,
 * bare-suffix, negative, unknown-suffix and overflowing text. In memoryCeiling,
 * QUIRAMO_MEMORY_LIMIT may only lower the system's figure.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/Memory.h"

namespace quiramo::platform {
namespace {

TEST(Memory, SizesAsPeopleWriteThem) {
    struct Case {
        const char* text;
        std::optional<uint64_t> bytes;
    };
    // 1.5g is 1.5 times 2^30, which is 3 times 2^29.
    const Case cases[] = {{"4096", 4096},          {"64K", 65536},        {"512M", 512ull << 20},
                          {"2G", 2ull << 30},      {"1.5g", 3ull << 29},  {"512MiB", 512ull << 20},
                          {"2GB", 2ull << 30},     {"", std::nullopt},    {"M", std::nullopt},
                          {"-1G", std::nullopt},   {"12X", std::nullopt}, {"1e30G", std::nullopt}};
    for (const Case& c : cases) EXPECT_EQ(parseSize(c.text), c.bytes) << c.text;
}

TEST(Memory, TheEnvironmentLowersTheCeilingOnly) {
    setenv("QUIRAMO_MEMORY_LIMIT", "3M", 1);
    MemoryCeiling c = memoryCeiling();
    EXPECT_EQ(c.bytes, 3ull << 20);
    EXPECT_EQ(c.reason, "QUIRAMO_MEMORY_LIMIT");
    setenv("QUIRAMO_MEMORY_LIMIT", "1000000T", 1);  // more than any machine: the system's figure holds
    c = memoryCeiling();
    EXPECT_LT(c.bytes, 1000000ull << 40);
    EXPECT_NE(c.reason, "QUIRAMO_MEMORY_LIMIT");
    unsetenv("QUIRAMO_MEMORY_LIMIT");
    // freeSpace gives a value for an existing folder and none for a missing one.
    EXPECT_TRUE(freeSpace("/tmp").has_value());
    EXPECT_FALSE(freeSpace("/nonexistent-folder-of-quiramo").has_value());
}

}  // namespace
}  // namespace quiramo::platform
