#pragma once
// A run over files and folders: convert, analyse (and measure), or plan a conversion (dry
// run), one result per file on standard output, progress and summary on standard error.

#include "record/Settings.h"

namespace quiramo::cli {

struct Options;

// Runs o.command over o.files with the run's settings and the chosen enhancements, format
// and destination. Returns the exit status.
int runBatch(const Options& o, settings::SettingsStore& store, const settings::Selection& selection);

}  // namespace quiramo::cli
