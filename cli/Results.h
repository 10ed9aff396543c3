#pragma once
// What the command line tells of each file it was given, gathered once and then written as a
// text line (with the metrics report when asked) or as one JSON object.

#include <cstdint>
#include <string>
#include <vector>

namespace quiramo::cli {

struct AudioParameters {
    bool known = false;
    std::string fileType;  // "WAV audio", ...
    double frameRate = 0.0;
    unsigned bits = 0;
    bool floatingPoint = false;
    unsigned channels = 0;
    uint64_t frames = 0;
};

// One measuring point of a job: its report lines and, where measured, its loudness figures.
struct MeasuredPoint {
    std::string name;  // "source", "midEnhancement", "converted"
    std::vector<std::string> report;
    unsigned loudnessFigures = 0;  // R128Figure bits; the figures below count only where set
    double loudness = 0.0;
    double loudnessRange = 0.0;
    double maxTruePeak = 0.0;
    double maxMomentary = 0.0;
    double maxShortTerm = 0.0;
};

struct FileResult {
    std::string source;
    std::string output;  // the written (or, in a dry run, planned) file; empty when none
    // "converted", "failed", "analysed", "measured", "planned" (dry run), "cancelled", or
    // "not converted" (analysed, then the run was stopped).
    std::string status;
    std::string text;  // the row's state text
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    std::string reason;
    AudioParameters sourceParameters;
    AudioParameters outputParameters;
    std::vector<MeasuredPoint> metrics;
};

// "SRC -> OUT: TEXT (reason) [88200 Hz, 24 bits]": the output parameters only where they
// differ from the source's, all of them in a dry run.
std::string resultLine(const FileResult& r);

// The object as one line of compact JSON (no newline).
std::string resultJson(const FileResult& r);

// The catalogue as JSON lines: one object per available enhancement, then one per output
// format, each followed by a newline.
std::string catalogueJson();

}  // namespace quiramo::cli
