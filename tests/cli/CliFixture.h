#pragma once
// Running the built quiramo-cli as a user would: a settings folder of the test's own, real
// files in a temporary folder, and the exit status, standard output and standard error.
// Also a running child for the tests that stop a run with a signal.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/TestEnvironment.h"

namespace quiramo::test {

struct CliRun {
    int status = -1;  // the exit status; -1 when killed by a signal
    std::string out;
    std::string err;
};

// A started quiramo-cli with its standard output and standard error on pipes.
class CliChild {
  public:
    CliChild(const std::vector<std::string>& args, const std::string& configHome);
    ~CliChild();  // kills and reaps a child still running
    CliChild(const CliChild&) = delete;
    CliChild& operator=(const CliChild&) = delete;

    pid_t pid() const { return pid_; }
    // Reads standard error (and keeps standard output drained) until text shows up there;
    // false after the timeout or when the child ended first.
    bool waitForError(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(120));
    // Reads standard output until it holds a whole line; false as above.
    bool waitForOutputLine(std::chrono::seconds timeout = std::chrono::seconds(120));
    // Closes our end of the child's standard output: its reader is gone.
    void closeOutput();
    void signal(int signalNumber) const;
    // Reads both pipes to their end and reaps the child: the exit status, or 128 + the
    // signal that killed it as a shell would say (killedBy tells which it was).
    int finish(std::chrono::seconds timeout = std::chrono::seconds(120));
    bool killedBySignal() const { return killedBy_ != 0; }
    int killedBy() const { return killedBy_; }
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

  private:
    bool pump(std::chrono::milliseconds wait);  // false once both pipes are at their end
    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string out_;
    std::string err_;
    int killedBy_ = 0;
    bool reaped_ = false;
};

class CliFixture : public ::testing::Test {
  protected:
    void SetUp() override;

    CliRun run(const std::vector<std::string>& args, const std::string& shellPrefix = "") const;
    std::string configHome() const { return dir.file("config"); }

    // A stereo WAV of programme-like material: two tones over filtered noise, at the given
    // peak level relative to full scale (dB). 16 or 24 bits.
    std::string makeWav(const std::string& name, double seconds, double peakDb = -6.0, unsigned bits = 16,
                        uint32_t rate = 44100) const;

    TempDir dir;
};

// The body of the first chunk with this ID in a RIFF (little-endian sizes) or IFF image.
std::string chunkBody(const std::string& file, const char* id, bool bigEndian = false);
std::vector<std::string> lines(const std::string& text);
// Whether the folder's file system can make unnamed files (O_TMPFILE).
bool supportsUnnamedFiles(const std::string& folder);

}  // namespace quiramo::test
