// CRC-32 (reflected polynomial 0xEDB88320) by slicing tables, or by
// carry-less multiply where the processor has it.
#include "stream/crc32.h"

#include <array>

#include "format/little_endian.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define TORVASK_CRC_FOLDING 1
#endif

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

void UpdateCrcTables(uint32_t &crc, const uint8_t *data, size_t count) noexcept {
    const auto &t = CrcTables;
    uint32_t c = crc;
    for (; count >= 8; count -= 8, data += 8) {
        const uint32_t lo = c ^ Le32(data);
        const uint32_t hi = Le32(data + 4);
        c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
            t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    }
    for (; count > 0; --count) c = t[0][(c ^ *data++) & 0xFF] ^ (c >> 8);
    crc = c;
}

#ifdef TORVASK_CRC_FOLDING
// Carry-less multiplication folds 16-byte lanes of the data onto later ones
// without changing the remainder: with the register's low half H (the lane's
// higher-degree coefficients) and high half L, a lane S standing n bits before
// the end of another is worth H * (x^(n+63) mod P) + L * (x^(n-1) mod P) there
// (the products of reflected operands come out one degree low, hence the -1).
// What is left is one lane whose bytes go through the tables.

// x^n mod P, coefficient d in bit d (P = x^32 + 0x04C11DB7).
constexpr uint32_t PowerModP(unsigned n) {
    uint64_t r = 1;
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if (r & (uint64_t{1} << 32)) r ^= 0x104C11DB7u;
    }
    return static_cast<uint32_t>(r);
}

// A polynomial of degree < 32 as a reflected 64-bit operand: coefficient d in bit 63 - d.
constexpr uint64_t Reflected64(uint32_t poly) {
    uint64_t r = 0;
    for (unsigned d = 0; d < 32; ++d)
        if (poly >> d & 1) r |= uint64_t{1} << (63 - d);
    return r;
}

constexpr uint64_t FOLD_512_LOW = Reflected64(PowerModP(512 + 63));
constexpr uint64_t FOLD_512_HIGH = Reflected64(PowerModP(512 - 1));
constexpr uint64_t FOLD_128_LOW = Reflected64(PowerModP(128 + 63));
constexpr uint64_t FOLD_128_HIGH = Reflected64(PowerModP(128 - 1));

__attribute__((target("sse2,pclmul"))) inline __m128i Fold(__m128i lane, __m128i k, __m128i next) noexcept {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(lane, k, 0x00), _mm_clmulepi64_si128(lane, k, 0x11)),
                         next);
}

__attribute__((target("sse2"))) inline __m128i Load128(const uint8_t *p) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// count >= 64. Returns the bytes it did not take (fewer than 16).
__attribute__((target("sse2,pclmul"))) size_t UpdateCrcFolding(uint32_t &crc, const uint8_t *data,
                                                                size_t count) noexcept {
    const __m128i k512 = _mm_set_epi64x(static_cast<long long>(FOLD_512_HIGH), static_cast<long long>(FOLD_512_LOW));
    const __m128i k128 = _mm_set_epi64x(static_cast<long long>(FOLD_128_HIGH), static_cast<long long>(FOLD_128_LOW));
    __m128i a = _mm_xor_si128(Load128(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i b = Load128(data + 16), c = Load128(data + 32), d = Load128(data + 48);
    data += 64;
    count -= 64;
    for (; count >= 64; count -= 64, data += 64) {
        a = Fold(a, k512, Load128(data));
        b = Fold(b, k512, Load128(data + 16));
        c = Fold(c, k512, Load128(data + 32));
        d = Fold(d, k512, Load128(data + 48));
    }
    a = Fold(a, k128, b);
    a = Fold(a, k128, c);
    a = Fold(a, k128, d);
    for (; count >= 16; count -= 16, data += 16) a = Fold(a, k128, Load128(data));
    alignas(16) uint8_t last[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(last), a);
    crc = 0;
    UpdateCrcTables(crc, last, 16);
    return count;
}

bool HaveCarrylessMultiply() noexcept {
    static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
    return have;
}
#endif

}  // namespace

void UpdateCrc(uint32_t &crc, const uint8_t *data, size_t count) noexcept {
#ifdef TORVASK_CRC_FOLDING
    if (count >= 64 && HaveCarrylessMultiply()) {
        const size_t left = UpdateCrcFolding(crc, data, count);
        data += count - left;
        count = left;
    }
#endif
    UpdateCrcTables(crc, data, count);
}

}  // namespace torvask
