#pragma once
// Inner Room: a headphone crossfeed that mixes each channel with a slightly delayed,
// low-passed copy of the other and with its own high-passed self (InnerRoom), followed by a
// short cross-coupled reverberation added in place to that output (InnerRoomReverb). The
// dispatcher runs the two in that order in one stage. Stereo in, stereo out.

namespace quiramo {
class AudioFile;

void InnerRoom(AudioFile& job, unsigned stage);
void InnerRoomReverb(AudioFile& job, unsigned stage);

}  // namespace quiramo
