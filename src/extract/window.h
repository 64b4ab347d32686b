// The output window and CRC-32: decoders put bytes into the 32768-byte window
// and hand each filled stretch to FlushWindow, which writes it to the output
// file and feeds it to the CRC. Internal header, not API.
#ifndef TORVASK_EXTRACT_WINDOW_H
#define TORVASK_EXTRACT_WINDOW_H

#include <cstddef>
#include <cstdint>

#include "extract/context.h"

namespace torvask {

// Feeds `count` bytes to the CRC-32 register `crc` (reflected polynomial
// 0xEDB88320). Neither presets nor complements the register.
void UpdateCrc(uint32_t &crc, const uint8_t *data, size_t count) noexcept;

// Writes the first `count` bytes of the window to OutFile and feeds them to
// the CRC (all `count` of them, also when the write fails). True when every
// byte was written without error.
[[nodiscard]] bool FlushWindow(Extraction &x, uint32_t count) noexcept;

}  // namespace torvask

#endif
