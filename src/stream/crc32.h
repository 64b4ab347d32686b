// CRC-32 of the bytes an extraction writes. Internal header, not API.
#ifndef TORVASK_STREAM_CRC32_H
#define TORVASK_STREAM_CRC32_H

#include <cstddef>
#include <cstdint>

namespace torvask {

// Feeds `count` bytes to the CRC-32 register `crc` (reflected polynomial
// 0xEDB88320). Neither presets nor complements the register.
void UpdateCrc(uint32_t &crc, const uint8_t *data, size_t count) noexcept;

}  // namespace torvask

#endif
