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
    // The stream has no end mark of its own: it stops at the compressed size,
    // which the local header must then give (ZIP flag bit 3 clear).
    bool NeedsSizes;
};

// The library's methods: the driver runs what this table names, and the
// method set that callers are told comes from it too.
constexpr MethodDecoder MethodDecoders[] = {
    {METHOD_STORED, CopyStored, false},
    {METHOD_SHRUNK, ShrinkDecode, true},
    {METHOD_IMPLODED, ImplodeDecode, false},
    {METHOD_DEFLATED, DeflateDecode, false},
};

// The decoder for an entry of `method` with the general-purpose `flags`, or
// null when the library cannot extract it: a method outside its set, or one
// that needs the sizes that the entry gives only after its data.
constexpr Decoder FindDecoder(uint16_t method, uint16_t flags) noexcept {
    for (const MethodDecoder &m : MethodDecoders)
        if (m.Method == method) return m.NeedsSizes && (flags & FLAG_SIZES_FOLLOW) != 0 ? nullptr : m.Decode;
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
