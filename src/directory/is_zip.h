// The quick test behind ISZIP. Internal header, not API.
#ifndef TORVASK_DIRECTORY_IS_ZIP_H
#define TORVASK_DIRECTORY_IS_ZIP_H

#include <cstdint>

namespace torvask {

// 1 when the named file looks like a ZIP archive (its name passes the screen,
// it is no directory, and it starts with a local-header signature), else 0.
[[nodiscard]] uint8_t LooksLikeZip(const char *name) noexcept;

}  // namespace torvask

#endif
