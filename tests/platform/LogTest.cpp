/*
 * Checks the logging layer. ScopedMemoryLog installs a memory sink for its scope and restores the
 * one before it. log formats printf-style, while logText passes its text through literally.
 * setLogSink swaps sinks and returns the one it replaced. The other tests require that lines from
 * several threads arrive whole, that format builds outputs far larger than a small buffer, that a
 * warnings-only sink filters by each line's leading tag, and that ScopedErrorCapture gathers only
 * its own thread's error lines while the log itself still gets every line.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/Log.h"

namespace quiramo::platform {
namespace {

TEST(Log, MemorySinkKeepsTheExactLines) {
    ScopedMemoryLog log;
    platform::log("<Info> Reading user defaults...");
    platform::log("<Info>  Mode: %s (%u)", "Headphones", 64u);
    platform::log("<Info>  Enhancement 1: %s (%lu)", "QUERNWALD T-Sym", 4294967296ul);
    platform::log("<Info>  Clip threshold: %.3f dB", 2.0);
    platform::log("<Info>  Sizes: %x (hex) %u (dec)", 0x2Cu, 44u);
    // logText must not treat its text as a format: the %s and %n here have no arguments and must
    // come out exactly as written.
    logText("<WARNING> 100% literal, no formatting: %s %n");
    platform::log("<Info>  50/15 \xCE\xBCs");
    // An empty result still counts as a line, so the sink keeps an empty string rather than
    // skipping it.
    platform::log("%s", "");
    const std::string longLine = "<ERROR> " + std::string(3000, 'x');  // beyond the small buffer
    // The 3000-character line must come back whole, so no internal buffer size may cut it short.
    platform::log("%s", longLine.c_str());
    const std::vector<std::string> expected = {
        "<Info> Reading user defaults...",
        "<Info>  Mode: Headphones (64)",
        "<Info>  Enhancement 1: QUERNWALD T-Sym (4294967296)",
        "<Info>  Clip threshold: 2.000 dB",
        "<Info>  Sizes: 2c (hex) 44 (dec)",
        "<WARNING> 100% literal, no formatting: %s %n",
        "<Info>  50/15 \xCE\xBCs",
        "",
        longLine,
    };
    EXPECT_EQ(log.lines(), expected);
    // clear drops the kept lines; later reads see an empty list.
    log.clear();
    EXPECT_TRUE(log.lines().empty());
}

TEST(Log, ScopedSinksNestAndRestoreThePreviousOne) {
    ScopedMemoryLog outer;
    platform::log("<Info> one");
    {
        ScopedMemoryLog inner;
        platform::log("<Info> two");
        EXPECT_EQ(inner.lines(), std::vector<std::string>{"<Info> two"});
    }
    platform::log("<Info> three");
    EXPECT_EQ(outer.lines(), (std::vector<std::string>{"<Info> one", "<Info> three"}));

    auto mine = std::make_shared<MemoryLogSink>();
    // setLogSink hands back the sink it replaced, here the one outer installed, so restoring it
    // must in turn return mine.
    auto previous = setLogSink(mine);
    platform::log("<Info> four");
    EXPECT_EQ(setLogSink(previous), mine);
    platform::log("<Info> five");
    EXPECT_EQ(mine->lines(), std::vector<std::string>{"<Info> four"});
    // Once previous is put back, outer receives lines again, so a manual setLogSink pair nests
    // just like the scoped sinks.
    EXPECT_EQ(outer.lines().back(), "<Info> five");
}

TEST(Log, LinesFromManyThreadsStayWhole) {
    ScopedMemoryLog log;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            // Four threads times 200 lines gives the 800 checked below. The count catches lost
            // lines, and the prefix check catches lines spliced together mid-text.
            for (int i = 0; i < 200; ++i) platform::log("<Info> thread %d line %d", t, i);
        });
    }
    for (auto& th : threads) th.join();
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 800u);
    for (const auto& line : lines) EXPECT_TRUE(line.starts_with("<Info> thread ")) << line;
}

TEST(Format, FormatsShortAndLongTexts) {
    EXPECT_EQ(format("%u%%", 42u), "42%");
    EXPECT_EQ(format("%02lu:%02lu", 3ul, 7ul), "03:07");
    EXPECT_EQ(format("%.0f", 44100.0), "44100");
    const std::string big(10000, 'a');
    // 10000 characters plus the brackets checks that format grows its result to any length rather
    // than stopping at a first guess.
    EXPECT_EQ(format("[%s]", big.c_str()), "[" + big + "]");
    EXPECT_EQ(format("%s", ""), "");
}

TEST(Log, WarningsOnlySinkPassesWarningsAndErrors) {
    auto kept = std::make_shared<MemoryLogSink>();
    // The wrapper forwards <WARNING> and <ERROR> lines to kept and drops the rest, including text
    // with no tag at all. previous is restored afterwards so later logging reaches the old sink.
    auto previous = setLogSink(makeWarningsOnlySink(kept));
    platform::log("<Info> ===============================================================");
    platform::log("<Info>  Sample frames = %x (hex) %u (dec)", 16u, 16u);
    platform::log("<WARNING> Chunk has an odd number of bytes");
    platform::log("<ERROR> Failed to open %s", "/x.wav");
    logText("Info without its brackets");
    setLogSink(previous);
    EXPECT_EQ(kept->lines(), (std::vector<std::string>{"<WARNING> Chunk has an odd number of bytes",
                                                       "<ERROR> Failed to open /x.wav"}));
}

TEST(Log, ErrorCaptureCollectsTheThreadsErrorLines) {
    ScopedMemoryLog log;
    ScopedErrorCapture outer;
    platform::log("<ERROR> Channels must be 2");
    {
        ScopedErrorCapture inner;
        platform::log("<Info> not an error");
        platform::log("<ERROR>  Sample size (8) is not supported");
        // Another thread's errors are its own.
        std::thread([] { platform::log("<ERROR> elsewhere"); }).join();
        // inner gets only the error logged in its own scope, with the <ERROR> tag and the spaces
        // after it removed. The other thread's error is not captured.
        EXPECT_EQ(inner.lines(), std::vector<std::string>{"Sample size (8) is not supported"});
    }
    platform::log("<WARNING> not an error either");
    platform::log("<ERROR> Frame rate is not supported");
    // outer holds what was logged before and after inner's scope but not inner's line, so nested
    // captures do not share lines. joined separates entries with a semicolon and a space.
    EXPECT_EQ(outer.joined(), "Channels must be 2; Frame rate is not supported");
    // Six lines: this thread's five, info and warning included, plus the other thread's error.
    EXPECT_EQ(log.lines().size(), 6u);  // the log itself is untouched
}

}  // namespace
}  // namespace quiramo::platform
