#pragma once
// The processing pass run when the user converts.

#include <cstdint>
#include <functional>
#include <string>

#include "record/Settings.h"

namespace quiramo {
class AudioFile;

// Runs the whole pass on the calling thread (the queue starts a thread for it).
void ProcessFileThread(AudioFile& job, const settings::Snapshot& snapshot);

// The margin converted before and after an excerpt and then cut away: long enough for the
// slowest fixed filter (the hum notches ring for about 3 s down to a 24-bit step).
inline constexpr double kExcerptMarginSeconds = 5.0;

// Makes the next conversion of an analysed job an excerpt of `seconds` from `startSeconds`
// (source time), with the margin above. Seconds <= 0 converts the whole track again.
void setExcerpt(AudioFile& job, double startSeconds, double seconds);

// folder/base+suffix.extension, or the first free "folder/base+suffix-n.extension" when
// that name is taken (renamed set). A name is taken when a file has it or taken says so.
std::string destinationPathFor(const std::string& folder, const std::string& base, const std::string& suffix,
                               const std::string& extension, bool& renamed,
                               const std::function<bool(const std::string&)>& taken = {});

// What converting an analysed job with the settings of its last pass would write, worked
// out the way the pass works it out but without reading a sample: for a dry run.
struct OutputPlan {
    std::string path;
    bool renamed = false;
    int fileType = 0;  // the output type (catalogue output format value)
    double frameRate = 0.0;
    uint32_t frames = 0;  // before a speed change, which only the samples settle
    uint32_t bits = 0;
    uint32_t channels = 0;  // written to the file
};
// Leaves the record's output fields as the pass would set them; a conversion sets them
// again. taken as for destinationPathFor.
OutputPlan PlanOutput(AudioFile& job, const std::function<bool(const std::string&)>& taken = {});

}  // namespace quiramo
