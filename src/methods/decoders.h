// The method decoders that the extraction driver runs, one per ZIP method in
// the library's set. Each works on the prepared extraction (archive positioned
// at the entry's data, output created, CRC preset), resets the reader state it
// needs itself, releases everything it built on every path, and returns an
// extraction result code (UZ_*). Internal header, not API.
#ifndef TORVASK_METHODS_DECODERS_H
#define TORVASK_METHODS_DECODERS_H

#include <cstdint>

#include "extract/context.h"

namespace torvask {

[[nodiscard]] int16_t CopyStored(Extraction &x) noexcept;     // method 0
[[nodiscard]] int16_t ShrinkDecode(Extraction &x) noexcept;   // method 1
[[nodiscard]] int16_t ImplodeDecode(Extraction &x) noexcept;  // method 6
[[nodiscard]] int16_t DeflateDecode(Extraction &x) noexcept;  // method 8

// For tests: turns the word-at-a-time decoding loops off (and on again), so
// that their results can be compared with the byte-exact paths'.
void UseFastDecoding(bool on) noexcept;

}  // namespace torvask

#endif
