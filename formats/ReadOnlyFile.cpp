/*
 * Gives reads by position over either a regular file, read with pread, or a memory block the
 * caller keeps, behind one interface. open and openMemory fix the length once, and seek and read
 * stay within it. A short read means the end of the data, a file that shrank, or an error flagged
 * in failed_. Every open and the destructor call close first, so one object holds at most one
 * source, and close never frees the memory block.
 */
#include "formats/ReadOnlyFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace quiramo {

ReadOnlyFile::~ReadOnlyFile() {
    close();
}

// The moved-from object is left closed (fd -1, no memory), so its destructor closes nothing twice.
ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      memory_(std::exchange(other.memory_, nullptr)),
      length_(std::exchange(other.length_, 0)),
      position_(std::exchange(other.position_, 0)),
      failed_(std::exchange(other.failed_, false)) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
    // Without this check, close() would shut the descriptor before it is taken over from itself.
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        memory_ = std::exchange(other.memory_, nullptr);
        length_ = std::exchange(other.length_, 0);
        position_ = std::exchange(other.position_, 0);
        failed_ = std::exchange(other.failed_, false);
    }
    return *this;
}

bool ReadOnlyFile::open(const std::string& path) {
    close();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // A folder or a device has no length to walk chunks against.
    // errno says why on every way out, for the user's benefit.
    struct stat st {};
    const bool statted = fstat(fd, &st) == 0;
    if (!statted || !S_ISREG(st.st_mode)) {
        // A folder gives EISDIR and a pipe or device EINVAL; a failed fstat keeps its own errno.
        const int err = !statted ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        // ::close may change errno, so the saved value is put back.
        errno = err;
        return false;
    }
    const off_t end = lseek(fd, 0, SEEK_END);
    if (end < 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return false;
    }
    fd_ = fd;
    // The length is taken here once; later growth of the file is not seen.
    length_ = static_cast<uint64_t>(end);
    return true;
}

void ReadOnlyFile::openMemory(const uint8_t* data, size_t size) {
    close();
    // A non-null marker keeps an empty block "open".
    static const uint8_t kEmpty = 0;
    memory_ = data ? data : &kEmpty;
    length_ = data ? size : 0;
}

void ReadOnlyFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    memory_ = nullptr;
    length_ = 0;
    position_ = 0;
    failed_ = false;
}

bool ReadOnlyFile::seek(uint64_t offset) {
    if (!isOpen() || offset > length_) return false;
    position_ = offset;
    return true;
}

size_t ReadOnlyFile::read(uint8_t* destination, size_t n) {
    if (!isOpen() || position_ >= length_ || n == 0) return 0;
    const uint64_t available = length_ - position_;
    // For example, length 100, position 90 and n 32 give wanted 10.
    const size_t wanted = available < n ? static_cast<size_t>(available) : n;
    if (memory_) {
        std::memcpy(destination, memory_ + position_, wanted);
        position_ += wanted;
        return wanted;
    }
    size_t done = 0;
    while (done < wanted) {
        const ssize_t got =
            pread(fd_, destination + done, wanted - done, static_cast<off_t>(position_ + done));
        if (got < 0) {
            // A read interrupted by a signal retries the same range.
            if (errno == EINTR) continue;
            failed_ = true;
            break;
        }
        if (got == 0) break;  // the file shrank since it was opened
        done += static_cast<size_t>(got);
    }
    // The position moves by what was really read, so the caller can compare the count with what it
    // asked for.
    position_ += done;
    return done;
}

}  // namespace quiramo
