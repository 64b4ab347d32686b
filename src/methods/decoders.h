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

[[nodiscard]] int16_t CopyStored(Extraction &x) noexcept;     // method 0
[[nodiscard]] int16_t ShrinkDecode(Extraction &x) noexcept;   // method 1
[[nodiscard]] int16_t ImplodeDecode(Extraction &x) noexcept;  // method 6
[[nodiscard]] int16_t DeflateDecode(Extraction &x) noexcept;  // method 8

using Decoder = int16_t (*)(Extraction &) noexcept;

struct MethodDecoder {
    uint16_t method;
    Decoder decode;
    // The stream has no end mark of its own: it stops at the compressed size,
    // which the local header must then give (ZIP flag bit 3 clear).
    bool needs_sizes;
};

// The library's methods: the driver runs what this table names, and the
// method set that callers are told comes from it too.
constexpr MethodDecoder MethodDecoders[] = {
    {0, CopyStored, false},
    {1, ShrinkDecode, true},
    {6, ImplodeDecode, false},
    {8, DeflateDecode, false},
};

// The decoder for an entry of `method` with the general-purpose `flags`, or
// null when the library cannot extract it: a method outside its set, or one
// that needs the sizes that the entry gives only after its data.
constexpr Decoder FindDecoder(uint16_t method, uint16_t flags) noexcept {
    for (const MethodDecoder &m : MethodDecoders)
        if (m.method == method) return m.needs_sizes && (flags & FLAG_SIZES_FOLLOW) != 0 ? nullptr : m.decode;
    return nullptr;
}

// The methods that extraction accepts: bit n for method n.
constexpr uint32_t SupportedMethodSet() noexcept {
    uint32_t set = 0;
    for (const MethodDecoder &m : MethodDecoders) set |= uint32_t{1} << m.method;
    return set;
}

// For tests: turns the word-at-a-time decoding loops off (and on again), so
// that their results can be compared with the byte-exact paths'.
void UseFastDecoding(bool on) noexcept;

// Whether the word-at-a-time loops run (on unless a test turned them off).
bool FastDecoding() noexcept;

}  // namespace torvask

#endif
