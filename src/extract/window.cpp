// Output window flushes and the CRC-32 of everything written.
#include "extract/window.h"

#include <array>

namespace torvask {
namespace {

// CrcTable[i]: i put through eight shifts with the reflected polynomial.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> CrcTable = MakeCrcTable();
static_assert(CrcTable[1] == 0x77073096u && CrcTable[128] == 0xEDB88320u && CrcTable[255] == 0x2D02EF8Du);

}  // namespace

void UpdateCrc(uint32_t &crc, const uint8_t *data, size_t count) noexcept {
    uint32_t c = crc;
    for (size_t i = 0; i < count; ++i) c = CrcTable[(c ^ data[i]) & 0xFF] ^ (c >> 8);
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
