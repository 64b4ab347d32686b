// Placeholder until the ZIP file test lands.
#include "directory/is_zip.h"

namespace torvask {

uint8_t LooksLikeZip(const char *) noexcept { return 0; }

}  // namespace torvask
