#pragma once
// Writing a file so that the target either appears complete or not at all. The data goes
// into an unnamed file of the target's folder (O_TMPFILE), which is flushed to disk and only
// then given the target's name with linkat(2): until that moment there is no name to leave
// behind, whether the process is cancelled, killed or the power fails. File systems that
// cannot make unnamed files get a hidden temporary file beside the target instead, which is
// renamed into place. Either way an existing file is never replaced.

#include <cstddef>
#include <cstdint>
#include <string>

namespace quiramo::platform {

class AtomicFile {
public:
    AtomicFile() = default;
    ~AtomicFile();  // drops the data unless committed
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the file that will become target. With allowUnnamed false the named
    // temporary file is used even where an unnamed one could be had (for tests of that
    // way). False with errorText on failure.
    bool open(const std::string& target, std::string& errorText, bool allowUnnamed = true);
    // Whether the data goes into an unnamed file.
    bool unnamed() const { return fd_ >= 0 && tempPath_.empty(); }
    // The named temporary file's path; empty for an unnamed file.
    const std::string& temporaryPath() const { return tempPath_; }
    // The open file, for writers that write through it themselves (at its current offset).
    int fd() const { return fd_; }
    bool write(const uint8_t* data, size_t size, std::string& errorText);
    // Flushes, closes and gives the data the target name, never replacing an existing file.
    bool commit(std::string& errorText);
    // Drops the data.
    void discard();

private:
    std::string target_;
    std::string tempPath_;
    int fd_ = -1;
    int pendingSlot_ = -1;  // the named temporary file's entry for removeUnfinishedTemporaryFiles
    bool committed_ = false;
};

// Writes size bytes to path atomically. False with the system's error description.
bool writeFileAtomically(const std::string& path, const uint8_t* data, size_t size, std::string& errorText);

// Removes the named temporary files of every AtomicFile not yet committed or discarded.
// Async-signal-safe: for a process that is about to end at once (_exit) from a signal
// handler, where no destructor will run. Unnamed files need nothing: they vanish with the
// process.
void removeUnfinishedTemporaryFiles() noexcept;

}  // namespace quiramo::platform
