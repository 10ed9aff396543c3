#pragma once
// Knowing a conversion's memory before touching it.
//
// The whole-track buffers are the design (zero-phase passes and wow correction need the
// whole track), so a long side at a high rate needs gigabytes. Before the first large
// allocation the processing pass works out the conversion's working set from its plan and
// compares it with what the system can give: when it fits, the buffers live in memory;
// when it does not, they are backed by unlinked temporary files (in the temporary folder or
// beside the destination, whichever has room), slower but exact; when neither has room the
// job ends with the memory error before any work. Left to the kernel's overcommit, the
// process would instead be killed halfway with no error text and no cleanup.

#include <cstdint>
#include <string>

namespace quiramo {

class AudioFile;

// The largest number of bytes alive at once over the conversion, from the output parameters
// already decided on the job (frames, channels, rates, word sizes, stages). With the source
// file's size (0: not known), a header announcing more audio than the file could hold counts
// as no audio.
uint64_t workingSetBytes(const AudioFile& job, uint64_t sourceFileBytes = 0);
uint64_t sourceFileBytes(const std::string& path);

struct MemoryPlan {
    enum class Choice { memory, files, refused };
    Choice choice = Choice::memory;
    std::string folder;  // for Choice::files
};

// Decides where the buffers go and logs the choice and why. `destinationFolder` is the
// output's folder, the second place temporary files may go.
MemoryPlan planMemory(uint64_t workingSet, const std::string& destinationFolder);

}  // namespace quiramo
