#pragma once
// What the spectrum picture shows, computed without any window: the long-term average
// spectra of a source and of its converted file, and the response of the enhancements
// that made it, from their own coefficients. Both front ends draw from this.

#include <cstdint>
#include <string>
#include <vector>

#include "measurement/Spectrum.h"
#include "restoration/Responses.h"

namespace quiramo {
class AudioFile;

// A whole file's samples as doubles on its integer scale (full scale `fullScale`).
struct AudioTrack {
    std::vector<double> samples;  // interleaved
    size_t frames = 0;
    unsigned channels = 0;
    double rateHz = 0.0;
    double fullScale = 0.0;
};

// Reads a WAV, AIFF or FLAC file through the readers the conversions use. False with a
// reason in errorText for a file that cannot be read.
bool loadAudioTrack(const std::string& path, AudioTrack& out, std::string& errorText);

struct SpectrumComparison {
    std::string sourcePath, convertedPath;  // convertedPath empty: the source alone
    measurement::Spectrum source, converted;
    // The enhancements' response, drawn at responseRateHz; not known when no enhancement
    // was given or they have none.
    restoration::LinearResponse response;
    double responseRateHz = 0.0;
    std::string enhancements;  // "Phonograph EQ A1 (RIAA) + None", or empty

    bool hasConverted() const { return !converted.empty(); }
    // The measured difference (converted − source) at a frequency, dB, for one curve; both
    // must reach the frequency.
    double differenceDb(size_t curve, double hz) const {
        return converted.levelDb(curve, hz) - source.levelDb(curve, hz);
    }
    double responseDb(double hz) const;
};

// Measures the source and, if convertedPath is not empty, the converted file, both at the
// same resolution. `job`, if given, supplies the enhancements and their settings for the
// drawn response (its filterType_1/_2 and switches), at the converted file's rate. False
// with errorText for a file that cannot be read or measured.
bool compareSpectra(const std::string& sourcePath, const std::string& convertedPath, const AudioFile* job,
                    const measurement::SpectrumOptions& options, SpectrumComparison& out,
                    std::string& errorText);

}  // namespace quiramo
