#include "core/Buffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core/Parallel.h"

namespace quiramo {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;
// Below this a plain calloc is cheaper than a mapping.
constexpr size_t kMapThreshold = size_t{4} << 20;

std::atomic<size_t>& allocationLimit() {
    static std::atomic<size_t> limit{0};
    return limit;
}

size_t mappedLength(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

void setAllocationLimitForTesting(size_t bytes) { allocationLimit().store(bytes); }

namespace {

// Large blocks are recycled: on this machine kind the first touch of fresh memory (the
// kernel zeroing it, the host backing it) costs more than the signal processing of a whole
// side, while zeroing memory already in hand is a fast memset. The pipeline frees a
// full-length buffer just before it allocates the next of the same size, so one spare block
// is enough, and keeping only one keeps the peak at the buffers actually alive.
struct Mapping {
    void* p = nullptr;
    size_t length = 0;
    bool file = false;  // backed by a temporary file: never kept as the spare
};

thread_local const char* tBackingFolder = nullptr;

// An unlinked file of `length` bytes, all reserved and reading as zero, mapped shared.
void* mapFile(const char* folder, size_t length) {
    int fd = open(folder, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Filesystems without unnamed files: a named one, unlinked at once.
        std::string pattern = std::string(folder) + "/.quiramo-buffer-XXXXXX";
        fd = mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) return nullptr;
        unlink(pattern.c_str());
    }
    void* p = nullptr;
    if (posix_fallocate(fd, 0, static_cast<off_t>(length)) == 0) {
        p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) p = nullptr;
    }
    close(fd);  // the mapping keeps the file until it is unmapped
    return p;
}

struct MappingPool {
    std::mutex mutex;
    std::vector<Mapping> live;
    Mapping spare;
};

MappingPool& pool() {
    static MappingPool* p = new MappingPool;  // never destroyed: buffers may outlive statics
    return *p;
}

void* mapAligned(size_t length) {
    // Over-map by one huge page, then trim both ends so the block starts 2 MiB-aligned.
    void* raw = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
    if (aligned > start) munmap(raw, aligned - start);
    const uintptr_t end = start + length + kHugePage;
    if (end > aligned + length) munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
    void* p = reinterpret_cast<void*>(aligned);
    madvise(p, length, MADV_HUGEPAGE);
    return p;  // anonymous mappings are zero-filled by the kernel
}

// The first touch of fresh memory (a fault, the kernel clearing the page, the host backing
// it) costs more than most passes over it, and the pass that first writes a buffer often
// runs on one thread. A large fresh block is therefore populated up front, its parts on
// every core. False when the system has not got the memory after all: the allocation then
// fails cleanly instead of the process being killed later.
bool populate(void* p, size_t length) {
    constexpr size_t kPart = size_t{32} << 20;
    const size_t parts = (length + kPart - 1) / kPart;
    Progress none = noProgress();
    SharedProgress shared(none);
    parallelFor(parts, parts > 1, shared, [&](size_t k) {
        auto* base = static_cast<uint8_t*>(p) + k * kPart;
        const size_t n = std::min(kPart, length - k * kPart);
        if (madvise(base, n, MADV_POPULATE_WRITE) == 0) return;
        if (errno != EINVAL) {
            shared.stop();
            return;
        }
        // A kernel without the advice: the pages are touched one by one.
        for (size_t i = 0; i < n; i += 4096) reinterpret_cast<volatile uint8_t*>(base)[i] = 0;
    });
    return !shared.stopped();
}

}  // namespace

void releaseSpareMemory() {
    Mapping spare;
    {
        std::lock_guard lock(pool().mutex);
        spare = std::exchange(pool().spare, Mapping{});
    }
    if (spare.p) munmap(spare.p, spare.length);
}

namespace detail {

void* allocateZeroed(size_t bytes) {
    const size_t limit = allocationLimit().load();
    if (limit != 0 && bytes > limit) return nullptr;
    if (bytes < kMapThreshold) return std::calloc(1, bytes);

    const size_t length = mappedLength(bytes);
    if (length < bytes || length > SIZE_MAX - kHugePage) return nullptr;
    MappingPool& mp = pool();
    Mapping block;
    Mapping unfit;
    if (tBackingFolder != nullptr) {
        block = {mapFile(tBackingFolder, length), length, true};
        if (!block.p) return nullptr;
        try {
            std::lock_guard lock(mp.mutex);
            mp.live.push_back(block);
        } catch (const std::bad_alloc&) {
            munmap(block.p, block.length);
            return nullptr;
        }
        return block.p;
    }
    {
        std::lock_guard lock(mp.mutex);
        // A spare block serves only a request of about its own size: a big block kept for a
        // small buffer would raise the peak instead of saving work.
        if (mp.spare.p && mp.spare.length >= length && mp.spare.length - length <= length / 4) {
            block = std::exchange(mp.spare, Mapping{});
        } else {
            unfit = std::exchange(mp.spare, Mapping{});
        }
    }
    if (unfit.p) munmap(unfit.p, unfit.length);  // give it back before mapping anew
    if (block.p) {
        std::memset(block.p, 0, bytes);
    } else {
        block.p = mapAligned(length);
        block.length = length;
        if (!block.p) return nullptr;
        if (!populate(block.p, length)) {
            munmap(block.p, length);
            return nullptr;
        }
    }
    try {
        std::lock_guard lock(mp.mutex);
        mp.live.push_back(block);
    } catch (const std::bad_alloc&) {
        munmap(block.p, block.length);
        return nullptr;
    }
    return block.p;
}

void freeZeroed(void* p, size_t bytes) {
    if (!p) return;
    if (bytes < kMapThreshold) {
        std::free(p);
        return;
    }
    MappingPool& mp = pool();
    Mapping block, dropped;
    {
        std::lock_guard lock(mp.mutex);
        for (auto it = mp.live.begin(); it != mp.live.end(); ++it) {
            if (it->p == p) {
                block = *it;
                mp.live.erase(it);
                break;
            }
        }
        if (!block.p) return;  // not ours: never unmap what we did not map
        // Keep the larger of the two memory blocks as the spare.
        if (block.file || mp.spare.length >= block.length) {
            dropped = block;
        } else {
            dropped = std::exchange(mp.spare, block);
        }
    }
    if (dropped.p) munmap(dropped.p, dropped.length);
}

void* growZeroed(void* p, size_t bytes, size_t newBytes) {
    if (!p || bytes == 0) return allocateZeroed(newBytes);
    const size_t limit = allocationLimit().load();
    if (limit != 0 && newBytes > limit) return nullptr;
    const size_t length = mappedLength(newBytes);
    if (length < newBytes || length > SIZE_MAX - kHugePage) return nullptr;
    MappingPool& mp = pool();
    Mapping block;
    if (bytes >= kMapThreshold) {
        std::lock_guard lock(mp.mutex);
        for (const Mapping& m : mp.live) {
            if (m.p == p) {
                block = m;
                break;
            }
        }
    }
    if (block.p && !block.file) {
        // A recycled block was cleared only as far as it was asked for: the rest of it is
        // cleared before it becomes part of the buffer. Pages the kernel adds come zeroed.
        auto* base = static_cast<uint8_t*>(p);
        std::memset(base + bytes, 0, std::min(block.length, newBytes) - bytes);
        void* grown = block.p;
        if (length > block.length) {
            // Where it lies if the addresses after it are free; otherwise its pages move to a
            // new 2 MiB-aligned place, so that they stay huge pages.
            grown = mremap(block.p, block.length, length, 0);
            if (grown == MAP_FAILED) {
                void* target = mapAligned(length);
                if (!target) return nullptr;
                grown = mremap(block.p, block.length, length, MREMAP_MAYMOVE | MREMAP_FIXED, target);
                if (grown == MAP_FAILED) {
                    munmap(target, length);
                    return nullptr;
                }
            }
            madvise(grown, length, MADV_HUGEPAGE);
        }
        std::lock_guard lock(mp.mutex);
        for (Mapping& m : mp.live) {
            if (m.p == block.p) {
                m.p = grown;
                m.length = std::max(length, block.length);
                break;
            }
        }
        return grown;
    }
    // A heap block or a file-backed one: a new block, the contents copied over.
    void* grown = allocateZeroed(newBytes);
    if (!grown) return nullptr;
    std::memcpy(grown, p, bytes);
    freeZeroed(p, bytes);
    return grown;
}

}  // namespace detail

FileBacking::FileBacking(const char* folder) : previous_(tBackingFolder) { tBackingFolder = folder; }
FileBacking::~FileBacking() { tBackingFolder = previous_; }
const char* fileBackingFolder() { return tBackingFolder; }
}  // namespace quiramo
