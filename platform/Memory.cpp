/*
 * memoryCeiling keeps the smallest of three figures: MemAvailable from /proc/meminfo, the tightest
 * room under any memory limit found through /proc/self/cgroup, and QUIRAMO_MEMORY_LIMIT read by
 * parseSize. A figure that cannot be read is skipped, and the reason names the figure that won.
 * The other functions each answer one question about disk room, the temporary folder or how to
 * print a size.
 */
#include "platform/Memory.h"

#include <sys/statvfs.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/Log.h"

namespace quiramo::platform {
namespace {

std::optional<uint64_t> readNumber(const std::string& path) {
    std::ifstream in(path);
    std::string word;
    // A missing or empty file and cgroup v2's "max" (no limit) both give nothing, as does a first
    // word with no leading digits.
    if (!(in >> word) || word == "max") return std::nullopt;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(word.c_str(), &end, 10);
    if (end == word.c_str()) return std::nullopt;
    return v;
}

std::optional<uint64_t> memAvailable() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    uint64_t kib = 0;
    std::string unit;
    // Lines look like "MemAvailable:   2048000 kB": key and number are read, getline drops the
    // unit, and 2048000 KiB becomes 2097152000 bytes. A line whose second word is not a number
    // ends the loop.
    while (in >> key >> kib) {
        std::getline(in, unit);
        if (key == "MemAvailable:") return kib * 1024;
    }
    return std::nullopt;
}

// Room under the control group's limit: limit − usage, from the innermost group with a limit.
std::optional<uint64_t> cgroupRoom() {
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    std::optional<uint64_t> best;
    while (std::getline(in, line)) {
        // "0::/path" (v2) or "4:memory:/path" (v1).
        const size_t a = line.find(':');
        // For "4:memory:/path", a = 1 and b = 8, so the controllers are "memory" and the path
        // "/path"; a line without two colons is skipped.
        const size_t b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string controllers = line.substr(a + 1, b - a - 1);
        const std::string path = line.substr(b + 1);
        std::optional<uint64_t> limit, usage;
        // An empty controller list is the v2 line "0::/path"; v1 lines for other controllers leave
        // limit empty and are skipped below.
        if (controllers.empty()) {
            limit = readNumber("/sys/fs/cgroup" + path + "/memory.max");
            usage = readNumber("/sys/fs/cgroup" + path + "/memory.current");
        } else if (controllers.find("memory") != std::string::npos) {
            limit = readNumber("/sys/fs/cgroup/memory" + path + "/memory.limit_in_bytes");
            usage = readNumber("/sys/fs/cgroup/memory" + path + "/memory.usage_in_bytes");
        }
        // v1 reports "no limit" as a huge page-rounded number.
        if (!limit || *limit >= (uint64_t{1} << 60)) continue;
        // Usage that is unknown or at or above the limit counts as no room at all.
        const uint64_t room = usage && *usage < *limit ? *limit - *usage : 0;
        if (!best || room < *best) best = room;
    }
    return best;
}

}  // namespace

std::optional<uint64_t> parseSize(std::string_view text) {
    std::string t(text);
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
    if (t.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    if (end == t.c_str() || !std::isfinite(v) || v < 0) return std::nullopt;
    std::string unit(end);
    for (char& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // "GiB", "GB" and "G" all come down to "G"; "1.5GiB" is 1.5 × 2^30 = 1610612736 bytes.
    if (unit.size() >= 2 && unit.substr(unit.size() - 2) == "IB") unit.resize(unit.size() - 2);
    else if (unit.size() >= 2 && unit.back() == 'B') unit.pop_back();
    else if (unit == "B") unit.clear();
    double scale = 1.0;
    if (unit == "K") scale = 1024.0;
    else if (unit == "M") scale = 1024.0 * 1024.0;
    else if (unit == "G") scale = 1024.0 * 1024.0 * 1024.0;
    else if (unit == "T") scale = 1024.0 * 1024.0 * 1024.0 * 1024.0;
    else if (!unit.empty()) return std::nullopt;
    const double bytes = v * scale;
    // Refused at about 2^64, so the conversion below always fits a uint64_t.
    if (bytes >= 1.8e19) return std::nullopt;
    return static_cast<uint64_t>(bytes);
}

MemoryCeiling memoryCeiling() {
    // Starts above any real figure, so each figure found can only lower it.
    MemoryCeiling c{UINT64_MAX, "no limit known"};
    if (const auto avail = memAvailable()) c = {*avail, "available memory"};
    if (const auto room = cgroupRoom(); room && *room < c.bytes) c = {*room, "control group memory limit"};
    if (const char* env = std::getenv("QUIRAMO_MEMORY_LIMIT"); env && *env) {
        if (const auto limit = parseSize(env)) {
            // The variable can lower the ceiling but never raise it above what the system reports.
            if (*limit < c.bytes) c = {*limit, "QUIRAMO_MEMORY_LIMIT"};
        } else {
            log("<WARNING> QUIRAMO_MEMORY_LIMIT=%s is not a size such as 512M or 2G; ignored", env);
        }
    }
    return c;
}

std::optional<uint64_t> freeSpace(const std::string& folder) {
    struct statvfs s {};
    if (statvfs(folder.c_str(), &s) != 0) return std::nullopt;
    // f_bavail counts the blocks open to an unprivileged writer, in units of the fragment size.
    return uint64_t{s.f_bavail} * s.f_frsize;
}

std::string temporaryFolder() {
    const char* t = std::getenv("TMPDIR");
    return t && *t ? std::string(t) : std::string("/tmp");
}

std::string sizeText(uint64_t bytes) {
    char buf[64];
    const double b = static_cast<double>(bytes);
    // Below 1 GiB the size is shown in whole MiB: 536870912 bytes gives "512 MiB", 1.5 GiB gives
    // "1.50 GiB".
    if (b >= 1024.0 * 1024.0 * 1024.0) std::snprintf(buf, sizeof buf, "%.2f GiB", b / (1024.0 * 1024.0 * 1024.0));
    else std::snprintf(buf, sizeof buf, "%.0f MiB", b / (1024.0 * 1024.0));
    return buf;
}

}  // namespace quiramo::platform
