// Placeholder until the directory walk lands.
#include "directory/walk.h"

namespace torvask {

int16_t OpenDirectory(const char *, ZIPDIRENTRY &) noexcept { return DIR_OPEN_FAILED; }
int16_t NextDirectoryEntry(ZIPDIRENTRY &) noexcept { return DIR_END; }
void CloseDirectory(ZIPDIRENTRY &) noexcept {}

}  // namespace torvask
