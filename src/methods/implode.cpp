// Method 6, imploded: two or three Shannon-Fano trees described at the start
// of the data, then literals and matches into a 4 KB or 8 KB sliding
// dictionary. The trees go through the shared table builder; the loop writes
// through the output window like the deflate decoder.
#include "methods/implode.h"

#include <algorithm>
#include <cstring>

#include "extract/input.h"
#include "extract/window.h"
#include "methods/decoders.h"
#include "methods/fast_copy.h"

namespace torvask {

namespace {

// First-level widths asked of the builder (it may lower them to the longest code).
constexpr int16_t LIT_BITS = 9;
constexpr int16_t LEN_BITS = 7;
constexpr int16_t DIST_BITS_NARROW = 7;
constexpr int16_t DIST_BITS_WIDE = 8;

bool HasLiteralTree(const Extraction &x) noexcept { return (x.EntryFlags & IMPLODE_LITERAL_TREE) != 0; }
bool Has8KWindow(const Extraction &x) noexcept { return (x.EntryFlags & IMPLODE_8K_WINDOW) != 0; }

// Builds one tree's tables into `t`. The builder's output is unusable after a
// refusal, so the holder takes the tables only when some were built. An
// incomplete tree is refused too: the stored codes are the complements of the
// canonical ones only for a complete code.
int16_t BuildTree(const uint16_t *lengths, uint16_t n, uint16_t simple, const ImplodeList *base, DecodeTables &t,
                  int16_t width) noexcept {
    DecodeEntry *root = nullptr;
    t.width = width;
    const int16_t built = BuildDecodeTables(lengths, n, simple, base ? base->data() : nullptr,
                                            base ? ImplodeExtra.data() : nullptr, &root, &t.width);
    if (built == 0 || built == 1) t.root = root;
    return built == 0 ? UZ_OK : UZ_BAD_DATA;
}

// The leaf that the next code of `table` ends in, or null for an invalid code.
// Codes are stored complemented (see ReadImplodeTables), so every index is
// taken from the complement of the bit buffer.
inline const DecodeEntry *DecodeCode(Extraction &x, const DecodeEntry *table, unsigned width, uint32_t mask) noexcept {
    RequireBits(x, width);
    const DecodeEntry *e = table + (~x.BitBuf & mask);
    while (e->Op > OP_LITERAL) {
        if (e->Op == OP_INVALID) return nullptr;
        DropBits(x, e->Bits);
        const unsigned j = e->Op - OP_LITERAL;
        RequireBits(x, j);
        e = e->Next + (~x.BitBuf & BitMask[j]);
    }
    DropBits(x, e->Bits);
    return e;
}

// One decoding loop for the four variants: literals from the literal tree or
// as 8 raw bits, and 6 (4 KB) or 7 (8 KB) raw low distance bits. Raw fields are
// taken as they stand; only tree codes are complemented.
template <bool LiteralTree, unsigned LowDistanceBits>
int16_t ImplodeVariant(Extraction &x, const ImplodeTables &t) noexcept {
    const DecodeEntry *const lit_table = t.LitTable.root;
    const DecodeEntry *const len_table = t.LenTable.root;
    const DecodeEntry *const dist_table = t.DistTable.root;
    const unsigned lit_bits = static_cast<uint16_t>(t.LitTable.width);
    const unsigned len_bits = static_cast<uint16_t>(t.LenTable.width);
    const unsigned dist_bits = static_cast<uint16_t>(t.DistTable.width);
    const uint32_t lit_mask = BitMask[lit_bits];
    const uint32_t len_mask = BitMask[len_bits];
    const uint32_t dist_mask = BitMask[dist_bits];
    uint8_t *const window = x.Window;

    // The codes begin at the byte after the last description byte.
    x.BitBuf = 0;
    x.BitCount = 0;
    uint32_t out_pos = 0;       // 0..WINDOW_SIZE; this loop's own, WinPos is not used
    bool first_window = true;   // nothing older than the current output exists yet
    int32_t remaining = x.OutputTotal;

    // A full window goes out at once; false when that write failed.
    auto advance = [&](uint32_t count) noexcept {
        out_pos += count;
        if (out_pos < WINDOW_SIZE) return true;
        if (!FlushWindow(x, WINDOW_SIZE)) return false;
        out_pos = 0;
        first_window = false;
        return true;
    };

    // Copied whole, even past `remaining`, in runs that cross the window's
    // end neither at the source nor at the destination.
    auto copy_match = [&](uint16_t source, uint32_t length) noexcept {
        while (length > 0) {
            source &= WINDOW_SIZE - 1;
            const uint32_t run = std::min<uint32_t>(WINDOW_SIZE - std::max<uint32_t>(source, out_pos), length);
            length -= run;
            uint8_t *dest = window + out_pos;
            if (first_window && source >= out_pos) {
                std::memset(dest, 0, run);  // before the first output byte
            } else if (static_cast<uint16_t>(out_pos - source) >= run) {
                std::memmove(dest, window + source, run);
            } else {
                // Overlapping: bytes of this run are read again, repeating the pattern.
                for (uint32_t i = 0; i < run; ++i) dest[i] = window[source + i];
            }
            source = static_cast<uint16_t>(source + run);
            if (!advance(run)) return false;
        }
        return true;
    };

    // Fast steps, as in the deflate decoder: a 64-bit local bit buffer loaded
    // a word at a time while it holds fewer than 48 bits (the most one step
    // reads: 1 + 7 + 16 + 16 + 8) and eight unread bytes remain in the input
    // buffer, and only while a longest match (321 bytes) ends before the
    // window's last byte. No refill and no flush falls inside; whole unread
    // bytes go back to the buffer at the end. The result is UZ_OK or UZ_BAD_DATA.
    auto fast_steps = [&]() noexcept -> int16_t {
        const uint8_t *in = x.InputBuffer + x.InPos;
        const uint8_t *const in_end = x.InputBuffer + (x.InLast + 1);
        uint64_t bits = x.BitBuf;
        unsigned count = x.BitCount;
        int16_t result = UZ_OK;
        // The leaf of the next code of `table`, or null for an invalid code.
        auto decode = [&](const DecodeEntry *table, uint32_t mask) noexcept -> const DecodeEntry * {
            const DecodeEntry *e = table + (~bits & mask);
            while (e->Op > OP_LITERAL) {
                if (e->Op == OP_INVALID) return nullptr;
                bits >>= e->Bits;
                count -= e->Bits;
                e = e->Next + (~bits & BitMask[e->Op - OP_LITERAL]);
            }
            bits >>= e->Bits;
            count -= e->Bits;
            return e;
        };
        while (remaining > 0 && out_pos < WINDOW_SIZE - 330) {
            if (count < 48) {
                if (in_end - in < 8) break;
                bits |= Load64(in) << count;  // bits above `count` repeat what this load brings
                in += (63 - count) >> 3;
                count |= 56;
            }
            const bool is_literal = (bits & 1) != 0;
            bits >>= 1;
            count -= 1;
            if (is_literal) {
                --remaining;
                if constexpr (LiteralTree) {
                    const DecodeEntry *leaf = decode(lit_table, lit_mask);
                    if (leaf == nullptr) {
                        result = UZ_BAD_DATA;
                        break;
                    }
                    window[out_pos++] = static_cast<uint8_t>(leaf->Base);
                } else {
                    window[out_pos++] = static_cast<uint8_t>(bits);
                    bits >>= 8;
                    count -= 8;
                }
                continue;
            }
            const uint32_t low_bits = static_cast<uint32_t>(bits & BitMask[LowDistanceBits]);
            bits >>= LowDistanceBits;
            count -= LowDistanceBits;
            const DecodeEntry *dist_leaf = decode(dist_table, dist_mask);
            if (dist_leaf == nullptr) {
                result = UZ_BAD_DATA;
                break;
            }
            const uint32_t distance = low_bits + dist_leaf->Base;
            const DecodeEntry *len_leaf = decode(len_table, len_mask);
            if (len_leaf == nullptr) {
                result = UZ_BAD_DATA;
                break;
            }
            uint32_t length = len_leaf->Base;
            if (len_leaf->Op != 0) {
                length += static_cast<uint32_t>(bits & 0xFF);
                bits >>= 8;
                count -= 8;
            }
            remaining -= static_cast<int32_t>(length);
            if (distance <= out_pos) {
                CopyWithin(window + out_pos, length, distance);
                out_pos += length;
            } else {
                (void)copy_match(static_cast<uint16_t>(out_pos - distance), length);  // cannot reach the end
            }
        }
        in -= count >> 3;
        count &= 7;
        x.InPos = static_cast<int16_t>(in - x.InputBuffer);
        x.BitBuf = static_cast<uint32_t>(bits & BitMask[count]);
        x.BitCount = static_cast<uint8_t>(count);
        return result;
    };

    const bool fast = FastDecoding();
    // Tested only here: a step that has begun is finished.
    while (remaining > 0 && !x.Cancelled && !x.InputEnded) {
        if (fast) {
            const int16_t r = fast_steps();
            if (r != UZ_OK) return r;
            if (remaining <= 0) break;
        }
        RequireBits(x, 1);
        const bool is_literal = (x.BitBuf & 1) != 0;
        DropBits(x, 1);

        if (is_literal) {
            --remaining;
            uint8_t byte;
            if constexpr (LiteralTree) {
                const DecodeEntry *leaf = DecodeCode(x, lit_table, lit_bits, lit_mask);
                if (leaf == nullptr) return UZ_BAD_DATA;
                byte = static_cast<uint8_t>(leaf->Base);
            } else {
                RequireBits(x, 8);
                byte = static_cast<uint8_t>(x.BitBuf);
                DropBits(x, 8);
            }
            window[out_pos] = byte;
            if (!advance(1)) return UZ_WRITE_ERROR;
            continue;
        }

        // Match: raw low distance bits, distance code, length code, extra length byte.
        RequireBits(x, LowDistanceBits);
        const uint16_t low_bits = static_cast<uint16_t>(x.BitBuf & BitMask[LowDistanceBits]);
        DropBits(x, LowDistanceBits);
        const DecodeEntry *dist_leaf = DecodeCode(x, dist_table, dist_bits, dist_mask);
        if (dist_leaf == nullptr) return UZ_BAD_DATA;
        const uint16_t source = static_cast<uint16_t>(out_pos - low_bits - dist_leaf->Base);  // wraps below 0
        const DecodeEntry *len_leaf = DecodeCode(x, len_table, len_bits, len_mask);
        if (len_leaf == nullptr) return UZ_BAD_DATA;
        uint32_t length = len_leaf->Base;
        if (len_leaf->Op != 0) {
            RequireBits(x, 8);
            length += x.BitBuf & 0xFF;
            DropBits(x, 8);
        }
        remaining -= static_cast<int32_t>(length);
        if (!copy_match(source, length)) return UZ_WRITE_ERROR;
    }

    if (x.Cancelled) return UZ_CANCELLED;  // the unwritten rest of the window is dropped
    if (!FlushWindow(x, out_pos)) return UZ_WRITE_ERROR;
    if (x.InputEnded) return UZ_READ_ERROR;
    return UZ_OK;
}

}  // namespace

int16_t ReadTreeLengths(Extraction &x, uint16_t *lengths, uint16_t n) noexcept {
    const unsigned run_bytes = ReadInputByte(x) + 1u;
    unsigned filled = 0;
    for (unsigned k = 0; k < run_bytes; ++k) {
        const uint8_t b = ReadInputByte(x);
        const uint16_t length = static_cast<uint16_t>((b & 0x0F) + 1);
        const unsigned run = (b >> 4) + 1u;
        if (filled + run > n) return UZ_BAD_DATA;  // nothing of an overshooting run is stored
        std::fill_n(lengths + filled, run, length);
        filled += run;
    }
    return filled == n ? UZ_OK : UZ_BAD_DATA;
}

// The stored code of a value is the complement, over its length, of the
// canonical code that the builder gives it: the stored codes count up from
// zero at the longest codes and the highest values. So the builder's tables
// serve unchanged when the loop looks them up with the complemented bits.
int16_t ReadImplodeTables(Extraction &x, ImplodeTables &t) noexcept {
    // The descriptions are read byte by byte from the first byte of the data on.
    x.InPos = 0;
    x.InLast = -1;
    const bool literal_tree = HasLiteralTree(x);
    const int16_t dist_bits = x.InputTotal > IMPLODE_WIDE_DISTANCE_INPUT ? DIST_BITS_WIDE : DIST_BITS_NARROW;

    // One array serves the three trees in turn: the builder is done with each
    // tree's lengths before the next description is read.
    uint16_t TreeLengths[256];
    if (literal_tree) {
        if (ReadTreeLengths(x, TreeLengths, 256) != UZ_OK) return UZ_BAD_DATA;
        if (BuildTree(TreeLengths, 256, 256, nullptr, t.LitTable, LIT_BITS) != UZ_OK) return UZ_BAD_DATA;
    }
    if (ReadTreeLengths(x, TreeLengths, 64) != UZ_OK) return UZ_BAD_DATA;
    if (BuildTree(TreeLengths, 64, 0, literal_tree ? &ImplodeLenBase3 : &ImplodeLenBase2, t.LenTable, LEN_BITS) !=
        UZ_OK)
        return UZ_BAD_DATA;
    if (ReadTreeLengths(x, TreeLengths, 64) != UZ_OK) return UZ_BAD_DATA;
    if (BuildTree(TreeLengths, 64, 0, Has8KWindow(x) ? &ImplodeDist8K : &ImplodeDist4K, t.DistTable, dist_bits) !=
        UZ_OK)
        return UZ_BAD_DATA;
    return UZ_OK;
}

int16_t ImplodeLoop(Extraction &x, const ImplodeTables &t) noexcept {
    constexpr auto ImplodeLit8K = &ImplodeVariant<true, 7>;
    constexpr auto ImplodeLit4K = &ImplodeVariant<true, 6>;
    constexpr auto ImplodeRaw8K = &ImplodeVariant<false, 7>;
    constexpr auto ImplodeRaw4K = &ImplodeVariant<false, 6>;
    if (HasLiteralTree(x)) return Has8KWindow(x) ? ImplodeLit8K(x, t) : ImplodeLit4K(x, t);
    return Has8KWindow(x) ? ImplodeRaw8K(x, t) : ImplodeRaw4K(x, t);
}

int16_t ImplodeDecode(Extraction &x) noexcept {
    ImplodeTables tables;  // released on every path, distance tables first
    const int16_t read = ReadImplodeTables(x, tables);
    if (read != UZ_OK) return read;
    return ImplodeLoop(x, tables);
}

}  // namespace torvask
