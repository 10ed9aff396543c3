#pragma once
// The spectrum picture from the command line: "plot SOURCE [CONVERTED] -o FILE.png", and
// the picture "convert --plot" writes beside each output. Drawn without a window (Qt's
// offscreen platform).

#include <string>

#include "record/Settings.h"

namespace quiramo {
class AudioFile;
}

namespace quiramo::cli {

struct Options;

// Draws the picture of a source and (if not empty) its converted file into a new PNG at
// `png`, with the response of `job`'s enhancements when a job is given. False with a
// reason in errorText (an unreadable file, an existing or unwritable PNG).
bool writeSpectrumPicture(const std::string& source, const std::string& converted, const AudioFile* job,
                          bool midSide, const std::string& png, std::string& errorText);

// The name of the picture beside an output: "<output without extension>-spectrum.png",
// numbered when that name is taken.
std::string picturePathFor(const std::string& output);

int plotCommand(const Options& o, settings::SettingsStore& store);

}  // namespace quiramo::cli
