#pragma once
// How much memory a conversion may count on, and how much room a folder has.
//
// The ceiling is the smallest of: the memory the system says it can still give
// (MemAvailable), the room left under the memory limit of the process's control group (as in
// containers and service slices; cgroup v2 or v1), and QUIRAMO_MEMORY_LIMIT when it is set
// (a size such as 512M or 2G), which tests and users set to force the file-backed path.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quiramo::platform {

struct MemoryCeiling {
    uint64_t bytes = 0;
    std::string reason;  // which figure set it, for the log
};

MemoryCeiling memoryCeiling();

// "512M", "2G", "1.5G", "4096", "64K" (binary units, case-insensitive, optional "B" or "iB").
std::optional<uint64_t> parseSize(std::string_view text);

// Free bytes for an unprivileged writer in the folder, or nothing when it cannot be told.
std::optional<uint64_t> freeSpace(const std::string& folder);

// The system's folder for temporary files: TMPDIR when set and not empty, else /tmp.
std::string temporaryFolder();

// A size as "1.23 GiB", "512 MiB", for log lines.
std::string sizeText(uint64_t bytes);

}  // namespace quiramo::platform
