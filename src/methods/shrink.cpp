// Method placeholder: extraction of this method is not built yet.
#include "methods/decoders.h"

namespace torvask {

int16_t ShrinkDecode(Extraction &) noexcept { return UZ_UNSUPPORTED; }

}  // namespace torvask
