// Little-endian loads, the one way the engine reads multi-byte numbers from
// archive bytes and compressed input, whatever the host's byte order.
// Internal header, not API.
#ifndef TORVASK_FORMAT_LITTLE_ENDIAN_H
#define TORVASK_FORMAT_LITTLE_ENDIAN_H

#include <cstdint>
#include <cstring>

namespace torvask {

// sizeof(T) bytes at `p`, any alignment, least significant first. On a
// little-endian host this is a single move.
template <typename T>
inline T LoadLittleEndian(const uint8_t *p) noexcept {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
#else
    T v = 0;
    for (size_t i = sizeof(T); i-- > 0;) v = static_cast<T>(v << 8 | p[i]);
    return v;
#endif
}

inline uint16_t Le16(const uint8_t *p) noexcept { return LoadLittleEndian<uint16_t>(p); }
inline uint32_t Le32(const uint8_t *p) noexcept { return LoadLittleEndian<uint32_t>(p); }
inline uint64_t Le64(const uint8_t *p) noexcept { return LoadLittleEndian<uint64_t>(p); }

}  // namespace torvask

#endif
