// Placeholder until the table builder lands.
#include "methods/huffman.h"

namespace torvask {

int16_t BuildDecodeTables(const uint16_t *, uint16_t, uint16_t, const uint16_t *, const uint16_t *, DecodeEntry **table,
                          int16_t *width) noexcept {
    *table = nullptr;
    *width = 0;
    return 3;
}

void ReleaseDecodeTables(DecodeEntry *) noexcept {}

}  // namespace torvask
