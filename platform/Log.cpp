/*
 * Every log line goes through logText, which first hands "<ERROR>" lines to the calling thread's
 * innermost ScopedErrorCapture and then writes the line to the one process-wide sink. The sink
 * pointer is read and swapped under a single mutex but written to outside it, so a sink replaced
 * by setLogSink stays alive until every writer holding it has finished. A syslog sink is made on
 * first use; log and format share vformat. ScopedMemoryLog swaps a memory sink in and puts back
 * whatever sink was installed when it began.
 */
#include "platform/Log.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <set>
#include <utility>

namespace quiramo::platform {
namespace {

// openlog(3) keeps the ident pointer and uses it for every later syslog(3) call, whichever
// sink (or library) makes it, so the text must outlive every sink: idents live for the
// whole process.
const char* persistentIdent(const char* ident) {
    // A node-based set never moves its strings on insert, so a pointer handed out stays valid;
    // sinks with the same ident share one stored copy.
    static std::mutex mutex;
    static auto* idents = new std::set<std::string>;  // never freed: syslog may run at exit
    std::lock_guard lock(mutex);
    // emplace returns the existing element for an ident already seen; a null ident is stored as
    // the empty string.
    return idents->emplace(ident ? ident : "").first->c_str();
}

class SyslogSink : public LogSink {
public:
    explicit SyslogSink(const char* ident) { openlog(persistentIdent(ident), LOG_PID, LOG_USER); }
    void write(std::string_view line) override {
        // Any other prefix, "<Info>" included, goes out as LOG_INFO.
        int priority = LOG_INFO;
        if (line.starts_with("<ERROR>")) {
            priority = LOG_ERR;
        } else if (line.starts_with("<WARNING>")) {
            priority = LOG_WARNING;
        }
        // The length bounds the text because a string_view need not end in a null, and the line is
        // an argument rather than the format, so a '%' in it prints as itself.
        syslog(priority, "%.*s", static_cast<int>(line.size()), line.data());
    }
};

class StderrSink : public LogSink {
public:
    void write(std::string_view line) override {
        // Line and newline go out in one fwrite.
        std::string text(line);
        text += '\n';
        std::fwrite(text.data(), 1, text.size(), stderr);
    }
};

class NullSink : public LogSink {
public:
    void write(std::string_view) override {}
};

class WarningsOnlySink : public LogSink {
  public:
    explicit WarningsOnlySink(std::shared_ptr<LogSink> inner) : inner_(std::move(inner)) {}
    void write(std::string_view line) override {
        if (line.starts_with("<WARNING>") || line.starts_with("<ERROR>")) inner_->write(line);
    }

  private:
    std::shared_ptr<LogSink> inner_;
};

// Per thread, so a capture sees only its own thread's errors; tCaptureLines points straight at the
// innermost capture's vector.
thread_local ScopedErrorCapture* tCapture = nullptr;
thread_local std::vector<std::string>* tCaptureLines = nullptr;

std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<LogSink>& currentSink() {
    static std::shared_ptr<LogSink> sink = makeSyslogSink();
    return sink;
}

std::string vformat(const char* fmt, va_list args) {
    va_list copy;
    // The first pass consumes its list, so it works on a copy and args stays intact for the second
    // pass: a 600-character result gives n = 600, too big for small, so a 601-byte string takes it
    // and is cut back to 600.
    va_copy(copy, args);
    char small[512];
    const int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    // A negative count is an encoding error: the line becomes empty.
    if (n < 0) return {};
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), fmt, args);
    out.resize(static_cast<size_t>(n));
    return out;
}

}  // namespace

std::shared_ptr<LogSink> makeSyslogSink(const char* ident) { return std::make_shared<SyslogSink>(ident); }
std::shared_ptr<LogSink> makeStderrSink() { return std::make_shared<StderrSink>(); }
std::shared_ptr<LogSink> makeNullSink() { return std::make_shared<NullSink>(); }
std::shared_ptr<LogSink> makeWarningsOnlySink(std::shared_ptr<LogSink> inner) {
    return std::make_shared<WarningsOnlySink>(std::move(inner));
}

void MemoryLogSink::write(std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
}

std::vector<std::string> MemoryLogSink::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

void MemoryLogSink::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

std::shared_ptr<LogSink> setLogSink(std::shared_ptr<LogSink> sink) {
    std::lock_guard lock(sinkMutex());
    auto previous = currentSink();
    currentSink() = sink ? std::move(sink) : makeSyslogSink();
    return previous;
}

void logText(std::string_view line) {
    if (tCaptureLines && line.starts_with("<ERROR>")) {
        std::string_view text = line.substr(7);
        while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
        tCaptureLines->emplace_back(text);
    }
    std::shared_ptr<LogSink> sink;
    {
        std::lock_guard lock(sinkMutex());
        // Copied under the lock and written outside it, so a slow sink never holds up setLogSink
        // and the copy keeps the sink alive meanwhile.
        sink = currentSink();
    }
    sink->write(line);
}

void log(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const std::string line = vformat(fmt, args);
    va_end(args);
    logText(line);
}

std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string out = vformat(fmt, args);
    va_end(args);
    return out;
}

ScopedErrorCapture::ScopedErrorCapture() : previous_(tCapture) {
    tCapture = this;
    tCaptureLines = &lines_;
}

ScopedErrorCapture::~ScopedErrorCapture() {
    tCapture = previous_;
    // Pops this capture, giving collection back to the enclosing one.
    tCaptureLines = previous_ ? &previous_->lines_ : nullptr;
}

std::string ScopedErrorCapture::joined() const {
    std::string out;
    for (const auto& l : lines_) {
        if (!out.empty()) out += "; ";
        out += l;
    }
    return out;
}

ScopedMemoryLog::ScopedMemoryLog()
    : sink_(std::make_shared<MemoryLogSink>()), previous_(setLogSink(sink_)) {}

ScopedMemoryLog::~ScopedMemoryLog() { setLogSink(previous_); }

}  // namespace quiramo::platform
