#pragma once
// The names of the messages that travel between the parts of the window: the drop target,
// the refresh from the passes, and the preferences window's settings updates. Qt signals
// carry them; the names stay so that logs, tests and the preferences side agree on them.

#include "record/Settings.h"

namespace quiramo::desktop {

inline constexpr const char* kDropViewAddFileMsg = "DropViewAddFileMsg";
inline constexpr const char* kAudioFileRefreshViewMsg = "AudioFileRefreshViewMsg";

// The settings updates are named by the settings model, which knows what each carries.
using namespace settings::updates;

}  // namespace quiramo::desktop
