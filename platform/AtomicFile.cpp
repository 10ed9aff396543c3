#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/Paths.h"

namespace quiramo::platform {
namespace {

std::string describe(const std::string& what, const std::string& path, int err) {
    return what + " \"" + path + "\": " + std::strerror(err);
}

void syncFolder(const std::string& folder) {
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

// The permissions a file made the ordinary way would get (0666 less the umask): mkostemp
// makes its files 0600. umask() cannot be read without setting it, which would race with
// other threads, so the kernel's record of it is read instead.
mode_t newFileMode() {
    mode_t mask = 022;
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            unsigned value = 0;
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = static_cast<mode_t>(value & 0777);
                break;
            }
        }
        std::fclose(status);
    }
    return 0666 & ~mask;
}

// The name under which the kernel lets an open file be linked to a folder.
std::string procPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// The named temporary files in the making, for removeUnfinishedTemporaryFiles. A signal
// handler reads them, so they are plain arrays claimed with lock-free atomics. A file that
// finds no free entry is still written; only the last-moment removal misses it.
constexpr int kPendingSlots = 8;
enum SlotState : int { kSlotFree = 0, kSlotFilling = 1, kSlotSet = 2 };
struct PendingSlot {
    std::atomic<int> state{kSlotFree};
    char path[PATH_MAX];
};
PendingSlot gPending[kPendingSlots];
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the pending entries");

int claimSlot(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kPendingSlots; ++i) {
        int expected = kSlotFree;
        if (gPending[i].state.compare_exchange_strong(expected, kSlotFilling)) {
            std::memcpy(gPending[i].path, path.c_str(), path.size() + 1);
            gPending[i].state.store(kSlotSet);
            return i;
        }
    }
    return -1;
}

void releaseSlot(int& slot) {
    if (slot >= 0) gPending[slot].state.store(kSlotFree);
    slot = -1;
}

}  // namespace

AtomicFile::~AtomicFile() {
    if (!committed_) discard();
}

bool AtomicFile::open(const std::string& target, std::string& errorText, bool allowUnnamed) {
    discard();
    committed_ = false;
    target_ = target;
    const std::string folder = folderOf(target);

    if (allowUnnamed) {
        // The mode goes through the umask like that of any new file.
        const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        // Linking it later needs /proc; without it the named way is the safe one.
        if (fd >= 0 && ::access(procPath(fd).c_str(), F_OK) == 0) {
            fd_ = fd;
            return true;
        }
        if (fd >= 0) ::close(fd);
        // Any failure falls back: where the folder itself is the problem, the named way
        // fails too, with the same reason.
    }

    // The temporary name adds 16 bytes to the target's; cut the copied part so that a target
    // name near the 255-byte limit still gets a temporary file beside it.
    constexpr size_t kMaxNamePart = 200;
    const std::string name = lastComponent(target).substr(0, kMaxNamePart);
    std::string pattern = joinPath(folder, "." + name + ".partial-XXXXXX");
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) {
        errorText = describe("Cannot create a file in", folder, errno);
        return false;
    }
    ::fchmod(fd_, newFileMode());
    tempPath_ = pattern;
    pendingSlot_ = claimSlot(tempPath_);
    return true;
}

bool AtomicFile::write(const uint8_t* data, size_t size, std::string& errorText) {
    if (fd_ < 0) {
        errorText = "No file to write";
        return false;
    }
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            errorText = describe("Cannot write", target_, errno);
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool AtomicFile::commit(std::string& errorText) {
    if (fd_ < 0) {
        errorText = "No file to save";
        return false;
    }
    if (::fsync(fd_) != 0) {
        errorText = describe("Cannot write", target_, errno);
        discard();
        return false;
    }

    if (tempPath_.empty()) {
        // An unnamed file gets its first name now. linkat refuses an existing name, so
        // nothing is ever replaced.
        if (::linkat(AT_FDCWD, procPath(fd_).c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            errorText = describe("Cannot save", target_, errno);
            discard();
            return false;
        }
        // The data is on disk (fsync said so) and named: a late close error changes nothing.
        ::close(fd_);
        fd_ = -1;
        committed_ = true;
        syncFolder(folderOf(target_));
        return true;
    }

    if (::close(fd_) != 0) {
        fd_ = -1;
        errorText = describe("Cannot write", target_, errno);
        discard();
        return false;
    }
    fd_ = -1;
    if (::renameat2(AT_FDCWD, tempPath_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) != 0) {
        const int err = errno;
        if (err == EINVAL || err == ENOSYS) {
            // Some file systems cannot rename without replacing: a hard link refuses an
            // existing name just the same.
            if (::link(tempPath_.c_str(), target_.c_str()) == 0) {
                ::unlink(tempPath_.c_str());
                tempPath_.clear();
                releaseSlot(pendingSlot_);
                committed_ = true;
                syncFolder(folderOf(target_));
                return true;
            }
            errorText = describe("Cannot save", target_, errno);
        } else {
            errorText = describe("Cannot save", target_, err);
        }
        discard();
        return false;
    }
    tempPath_.clear();
    releaseSlot(pendingSlot_);
    committed_ = true;
    syncFolder(folderOf(target_));
    return true;
}

void AtomicFile::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!tempPath_.empty()) {
        ::unlink(tempPath_.c_str());
        tempPath_.clear();
    }
    releaseSlot(pendingSlot_);
}

bool writeFileAtomically(const std::string& path, const uint8_t* data, size_t size, std::string& errorText) {
    AtomicFile file;
    if (!file.open(path, errorText)) return false;
    if (!file.write(data, size, errorText)) return false;
    return file.commit(errorText);
}

void removeUnfinishedTemporaryFiles() noexcept {
    for (auto& slot : gPending) {
        if (slot.state.load() == kSlotSet) ::unlink(slot.path);
    }
}

}  // namespace quiramo::platform
