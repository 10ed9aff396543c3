/*
 * Helpers the command-line tests share: a chunk finder for RIFF and AIFF files, a line splitter, a
 * probe for unnamed temporary files, and a fixture whose run passes the built program through the
 * shell with a config folder of its own, sending stdout and stderr to files in the test's folder
 * and reading them back. CliChild starts the program directly on pipes instead, so a test can read
 * output as it arrives, send signals and wait. Only pump reads those pipes, and the wait methods
 * and finish call it in short polls. If finish never runs, the destructor kills and reaps the
 * child.
 */
#include "tests/cli/CliFixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "formats/Bytes.h"
#include "tests/support/ExternalTool.h"
#include "tests/support/WavBuilder.h"

namespace quiramo::test {

namespace fs = std::filesystem;

// Chunks start after the 12-byte file header, each with an 8-byte id and size header, and an odd
// body is followed by a pad byte: a 5-byte chunk at 12 puts the next at 12+8+5+1=26. No match
// gives an empty string, and substr clamps a size that runs past the end.
std::string chunkBody(const std::string& file, const char* id, bool bigEndian) {
    size_t p = 12;
    while (p + 8 <= file.size()) {
        const auto* h = reinterpret_cast<const uint8_t*>(file.data() + p);
        const uint32_t size = bigEndian ? bytes::readU32BE(h + 4) : bytes::readU32LE(h + 4);
        if (std::memcmp(h, id, 4) == 0) return file.substr(p + 8, size);
        p += 8 + size + (size & 1);
    }
    return {};
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

bool supportsUnnamedFiles(const std::string& folder) {
    // O_TMPFILE asks for a file with no name in the folder; any failure to open counts as
    // unsupported.
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

void CliFixture::SetUp() {
    // The folder exists before any run, so the XDG_CONFIG_HOME each run sets points at a real
    // place.
    fs::create_directories(configHome());
}

CliRun CliFixture::run(const std::vector<std::string>& args, const std::string& shellPrefix) const {
    std::string cmd =
        shellPrefix + "XDG_CONFIG_HOME=" + shellQuote(configHome()) + " " + shellQuote(QUIRAMO_CLI_PATH);
    for (const auto& a : args) cmd += " " + shellQuote(a);
    // Each run overwrites the same two files; stdin is /dev/null so the program never waits on
    // input.
    cmd += " >" + shellQuote(dir.file("stdout")) + " 2>" + shellQuote(dir.file("stderr")) + " </dev/null";
    CliRun r;
    const int raw = std::system(("(" + cmd + ")").c_str());
    // A shell that did not exit normally, such as one killed by a signal, reports -1.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(dir.file("stdout"));
    r.err = slurp(dir.file("stderr"));
    return r;
}

std::string CliFixture::makeWav(const std::string& name, double seconds, double peakDb, unsigned bits,
                                uint32_t rate) const {
    const auto frames = static_cast<uint32_t>(seconds * rate);
    // Full scale is 2^(bits-1)-1, so 32767 at 16 bits; peakDb -9 gives a peak of about 11626.
    const double fullScale = std::ldexp(1.0, static_cast<int>(bits) - 1) - 1.0;
    const double peak = fullScale * std::pow(10.0, peakDb / 20.0);
    std::vector<uint8_t> samples;
    samples.reserve(size_t{frames} * 2 * (bits / 8));
    // A fixed seed makes every call with the same arguments write the same samples.
    uint32_t seed = 12345;
    double low[2] = {0.0, 0.0};
    for (uint32_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        for (int c = 0; c < 2; ++c) {
            seed = seed * 1664525u + 1013904223u;
            // The top 24 bits of the seed, 0 to 2^24-1, divided by 2^23 and shifted down, give
            // noise in [-1, 1).
            const double white = static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
            low[c] += 0.05 * (white - low[c]);  // one-pole low-pass: noise weighted to the bass
            const double tone =
                c == 0 ? 0.45 * std::sin(2 * M_PI * 440.0 * t) : 0.45 * std::sin(2 * M_PI * 660.0 * t);
            // The weights 0.45 + 0.25 + 0.3 add up to 1, and the low-passed noise stays within ±1,
            // so |x| never exceeds peak.
            const double x = peak * (tone + 0.25 * std::sin(2 * M_PI * 97.0 * t) + 0.3 * low[c]);
            const auto v = static_cast<int32_t>(std::lround(x));
            if (bits == 16) {
                bytes::appendU16LE(samples, static_cast<uint16_t>(static_cast<int16_t>(v)));
            } else {
                // Only the low three bytes are kept, which is the 24-bit two's complement of v.
                bytes::appendU24LE(samples, static_cast<uint32_t>(v) & 0xFFFFFF);
            }
        }
    }
    return WavBuilder().pcm(2, rate, static_cast<uint16_t>(bits)).data(samples).writeTo(dir, name);
}

CliChild::CliChild(const std::vector<std::string>& args, const std::string& configHome) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    std::vector<std::string> words = {QUIRAMO_CLI_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // The environment is built before the fork: the child may only make async-signal-safe
    // calls until it runs the program.
    std::vector<std::string> environment = {"XDG_CONFIG_HOME=" + configHome};
    for (char** e = environ; *e; ++e) {
        // Any inherited XDG_CONFIG_HOME is dropped, so the child sees only the test's.
        if (std::string(*e).rfind("XDG_CONFIG_HOME=", 0) != 0) environment.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        const int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull >= 0) ::dup2(devNull, STDIN_FILENO);
        // A run of its own: the signals the test sends reach it alone, with their default
        // dispositions (the test runner may have changed ours).
        ::setpgid(0, 0);
        for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // With the parent's write ends closed, a read returns zero once the child closes its own, and
    // pump relies on that zero to tell when the output has ended.
    outFd_ = out[0];
    errFd_ = err[0];
}

CliChild::~CliChild() {
    // An unreaped child is killed and waited for, so none outlives the test.
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0) ::close(outFd_);
    if (errFd_ >= 0) ::close(errFd_);
}

bool CliChild::pump(std::chrono::milliseconds wait) {
    pollfd fds[2];
    int n = 0;
    if (outFd_ >= 0) fds[n++] = {outFd_, POLLIN, 0};
    if (errFd_ >= 0) fds[n++] = {errFd_, POLLIN, 0};
    if (n == 0) return false;
    // A timeout or a poll error counts as nothing read, with the pipes still open.
    if (::poll(fds, static_cast<nfds_t>(n), static_cast<int>(wait.count())) <= 0) return true;
    for (int i = 0; i < n; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[65536];
        const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
        std::string& sink = fds[i].fd == outFd_ ? out_ : err_;
        if (got > 0) {
            sink.append(buffer, static_cast<size_t>(got));
        } else {
            int& fd = fds[i].fd == outFd_ ? outFd_ : errFd_;
            ::close(fd);
            fd = -1;
        }
    }
    return outFd_ >= 0 || errFd_ >= 0;
}

bool CliChild::waitForError(const std::string& text, std::chrono::seconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    // The text may arrive in the last read, so it is checked once more on timeout or when the
    // pipes close.
    while (err_.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > end || !pump(std::chrono::milliseconds(20))) {
            return err_.find(text) != std::string::npos;
        }
    }
    return true;
}

bool CliChild::waitForOutputLine(std::chrono::seconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (out_.find('\n') == std::string::npos) {
        if (std::chrono::steady_clock::now() > end || !pump(std::chrono::milliseconds(20))) {
            return out_.find('\n') != std::string::npos;
        }
    }
    return true;
}

void CliChild::closeOutput() {
    // With the read end closed, the child's later writes to stdout fail, and SIGPIPE ends it by
    // default because its dispositions were reset.
    if (outFd_ >= 0) ::close(outFd_);
    outFd_ = -1;
}

void CliChild::signal(int signalNumber) const {
    if (pid_ > 0) ::kill(pid_, signalNumber);
}

int CliChild::finish(std::chrono::seconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    // Draining until both pipes close keeps the child from blocking on a full pipe before waitpid.
    while (pump(std::chrono::milliseconds(50))) {
        if (std::chrono::steady_clock::now() > end) {
            ADD_FAILURE() << "quiramo-cli did not end";
            ::kill(pid_, SIGKILL);
            break;
        }
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    if (WIFSIGNALED(status)) {
        killedBy_ = WTERMSIG(status);
        // This follows the shell's convention: SIGTERM, 15, gives 143.
        return 128 + killedBy_;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace quiramo::test
