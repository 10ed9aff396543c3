#pragma once
// A progress report for tests: it keeps every percentage it is told and answers "stop" once
// a chosen number of reports have been answered "go on", as a job asked to stop does.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/Progress.h"

namespace quiramo::test {

struct ProgressRecorder {
    std::vector<unsigned> reports;
    size_t goOnFor = SIZE_MAX;  // reports answered "go on" before the first "stop"

    static bool record(void* self, unsigned percent) {
        auto* r = static_cast<ProgressRecorder*>(self);
        r->reports.push_back(percent);
        return r->reports.size() <= r->goOnFor;
    }
    Progress progress(uint64_t interval, unsigned start) { return Progress(&record, this, interval, start); }
};

}  // namespace quiramo::test
