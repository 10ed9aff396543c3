#pragma once
// The Cantor surround family: a stereo source upmixed into 5.1, 5.0 or 4.0 inside the
// six-channel layout (L, R, C, LFE, Ls, Rs), or the same upmix folded back into two
// channels for headphones; and the upmix half of the two Cinema Surround types.
//
// The centre is the high-passed mid signal (M = (L + R)/2 above 2 kHz, halved), the LFE
// the low-passed mid signal below 40 Hz in inverted polarity, and the surround pair the
// side signal (L − R)/2 delayed by 12 ms and low-passed at 5 kHz, in opposite polarities
// and scaled by a coefficient that grows with the correlation of the source's channels.
// The Cinema types take the centre unfiltered, delay the surrounds by 20 ms and give both
// the same polarity at full level. The 4.0 types keep the front pair that the crossfeed
// wrote into the output before them and leave centre and LFE silent.

namespace quiramo {
class AudioFile;

// Types Cantor 20 Headphones, Cantor 51/50/40 Surround, Cinema Surround 5.1 and 4.0.
void CantorSurround(AudioFile& job, unsigned stage);

}  // namespace quiramo
