// The method decoders that the extraction driver runs, one per ZIP method in
// the library's set. Each works on the prepared extraction (archive positioned
// at the entry's data, output created, CRC preset), resets the reader state it
// needs itself, releases everything it built on every path, and returns an
// extraction result code (UZ_*). Internal header, not API.
#ifndef TORVASK_METHODS_DECODERS_H
#define TORVASK_METHODS_DECODERS_H

#include <cstdint>

#include "format/zip_format.h"
#include "stream/context.h"

namespace torvask {

[[nodiscard]] int16_t CopyStored(Extraction &x) noexcept;
[[nodiscard]] int16_t ShrinkDecode(Extraction &x) noexcept;
[[nodiscard]] int16_t ImplodeDecode(Extraction &x) noexcept;
[[nodiscard]] int16_t DeflateDecode(Extraction &x) noexcept;

using Decoder = int16_t (*)(Extraction &) noexcept;

struct MethodDecoder {
    uint16_t Method;
    Decoder Decode;
};

// The library's methods: the driver runs what this table names, and the
// method set that callers are told comes from it too.
constexpr MethodDecoder MethodDecoders[] = {
    {METHOD_STORED, CopyStored},
    {METHOD_SHRUNK, ShrinkDecode},
    {METHOD_IMPLODED, ImplodeDecode},
    {METHOD_DEFLATED, DeflateDecode},
};

// The decoder of `method`, or null when the library has none.
constexpr Decoder FindDecoder(uint16_t method) noexcept {
    for (const MethodDecoder &m : MethodDecoders)
        if (m.Method == method) return m.Decode;
    return nullptr;
}

// The methods that extraction accepts: bit n for method n.
constexpr uint32_t SupportedMethodSet() noexcept {
    uint32_t set = 0;
    for (const MethodDecoder &m : MethodDecoders) set |= uint32_t{1} << m.Method;
    return set;
}

}  // namespace torvask

#endif
