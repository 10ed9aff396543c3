#pragma once
// EBU R128 loudness of the source (1) and converted (4) audio, and the loudness adjustment.

namespace quiramo {
class AudioFile;

void AnalyseAudioMetricsR128(AudioFile& job, unsigned point);

// The converted audio was attenuated by attenuationDb after its loudness was measured (the
// clipping management that follows a loudness adjustment): lowers the figures it gave, in
// the record and in its report, so that they describe the audio that is written.
void LowerConvertedR128Figures(AudioFile& job, double attenuationDb);

}  // namespace quiramo
