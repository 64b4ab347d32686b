// Output window flushes and the CRC-32 of everything written.
#include "extract/window.h"

#include <array>

namespace torvask {
namespace {

// CrcTables[0][i]: i put through eight shifts with the reflected polynomial.
// CrcTables[k][i]: the same byte followed by k zero bytes, so that eight
// bytes can be folded into the register with eight independent lookups.
using CrcTableSet = std::array<std::array<uint32_t, 256>, 8>;

constexpr CrcTableSet MakeCrcTables() {
    CrcTableSet t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][i] = c;
    }
    for (size_t k = 1; k < 8; ++k)
        for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

constexpr CrcTableSet CrcTables = MakeCrcTables();
static_assert(CrcTables[0][1] == 0x77073096u && CrcTables[0][128] == 0xEDB88320u &&
              CrcTables[0][255] == 0x2D02EF8Du);

// Four bytes, least significant first, whatever the host's byte order.
inline uint32_t Load32(const uint8_t *p) noexcept {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

void UpdateCrc(uint32_t &crc, const uint8_t *data, size_t count) noexcept {
    const auto &t = CrcTables;
    uint32_t c = crc;
    for (; count >= 8; count -= 8, data += 8) {
        const uint32_t lo = c ^ Load32(data);
        const uint32_t hi = Load32(data + 4);
        c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
            t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    }
    for (; count > 0; --count) c = t[0][(c ^ *data++) & 0xFF] ^ (c >> 8);
    crc = c;
}

bool FlushWindow(Extraction &x, uint32_t count) noexcept {
    bool written = true;
    if (count > 0) {
        platform::IoCount put = x.OutFile.Write(x.Window, count);
        written = put.count == count && put.ok;
    }
    // The CRC takes the block asked for, written or not; on failure nobody compares it.
    UpdateCrc(x.Crc, x.Window, count);
    return written;
}

}  // namespace torvask
