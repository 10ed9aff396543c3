#pragma once
// "quiramo-cli settings": every stored setting, one setting, or storing one.

namespace quiramo {
class QtSettingsStore;
}

namespace quiramo::cli {

struct Options;

int settingsCommand(const Options& o, QtSettingsStore& store);

}  // namespace quiramo::cli
