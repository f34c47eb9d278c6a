// The device's own wave files, written into a new Windows folder.
#include "internal.h"

void SoundSeedWindowsFolder(const std::filesystem::path &) {}
