/*
 * Appends a job's metrics to a report as sections, each a numbered header, an optional file name
 * line, its metric lines and a blank line: source first, then, for a converted job,
 * mid-enhancement when measured and converted.
 */
#include "engine/MetricsReport.h"

#include "record/AudioFile.h"
#include "platform/Log.h"

namespace quiramo {

bool appendMetricsReport(const AudioFile& job, unsigned number, std::vector<std::string>& lines) {
    const int state = job.state;
    // Any other state appends nothing and returns false.
    if (state != kStateConverted && state != kStateAnalysed) return false;
    auto section = [&](const char* title, const std::string& file, const std::vector<std::string>& metrics) {
        lines.push_back(platform::format("==== %s AUDIO FILE %u ====", title, number));
        if (!file.empty()) lines.push_back("File Name = " + file);
        lines.insert(lines.end(), metrics.begin(), metrics.end());
        lines.emplace_back();
    };
    section("SOURCE", job.inputFile, job.srcMetrics);
    if (state == kStateConverted) {
        // Passing an empty name leaves out the File Name line.
        if (!job.midMetrics.empty()) section("MID-ENHANCEMENT", "", job.midMetrics);
        section("CONVERTED", job.text(Column::destinationName), job.dstMetrics);
    }
    return true;
}

}  // namespace quiramo
