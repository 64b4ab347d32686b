// Method 6, imploded: two or three Shannon-Fano trees described at the start
// of the data, then literals and matches into a 4 KB or 8 KB sliding
// dictionary. The trees go through the shared table builder; the loop writes
// through the output window like the deflate decoder.
#include "methods/implode.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "format/zip_format.h"
#include "methods/decoders.h"
#include "methods/fast_loops.h"
#include "stream/reader.h"
#include "stream/window.h"

namespace torvask {

namespace {

// First-level widths asked of the builder (it may lower them to the longest code).
constexpr int16_t LIT_BITS = 9;
constexpr int16_t LEN_BITS = 7;
constexpr int16_t DIST_BITS_NARROW = 7;
constexpr int16_t DIST_BITS_WIDE = 8;

bool HasLiteralTree(const Extraction &x) noexcept { return (x.EntryFlags & FLAG_IMPLODE_LITERAL_TREE) != 0; }
bool Has8KWindow(const Extraction &x) noexcept { return (x.EntryFlags & FLAG_IMPLODE_8K_WINDOW) != 0; }

// Builds one tree's tables into `t`. An incomplete tree is refused: the
// stored codes are the complements of the canonical ones only for a complete
// code. The holder keeps what was built either way and releases it.
int16_t BuildTree(const uint16_t *lengths, uint16_t n, uint16_t simple, const ImplodeList *base, DecodeTables &t,
                  int16_t width) noexcept {
    const BuildResult built = t.Build(lengths, n, simple, base ? base->data() : nullptr,
                                      base ? ImplodeExtra.data() : nullptr, width);
    return built == BuildResult::Complete ? UZ_OK : UZ_BAD_DATA;
}

// The leaf that the next code of `table` ends in, or null for an invalid code.
// Codes are stored complemented (see ReadImplodeTables), so every index is
// taken from the complement of the bit buffer.
inline const DecodeEntry *DecodeCode(Extraction &x, const DecodeTables &t) noexcept {
    ReaderBits<true> reader{x};
    return WalkDecodeTables(t.root, static_cast<unsigned>(t.width), reader);
}

// The word of a code too long for its flat table (huffman.h).
inline uint32_t WalkCode(const DecodeTables &t, uint64_t bits) noexcept {
    return WalkToFastEntry<true>(t.root, static_cast<unsigned>(t.width), bits);
}

// Flat tables for the fast steps (huffman.h), indexed by the next stream bits
// as they stand and filled once per entry, so that a code within the table's
// width costs one lookup and a longer one walks the builder's tables instead.
// Literals are indexed from after the flag bit, distances from after the flag
// and the raw low distance bits. A length word counts the extra byte of code
// 63 among its bits to drop; a distance word's extra count (the shared extra
// list's) is not used: distances take only their code bits.
constexpr unsigned FLAT_LIT_BITS = 11;
constexpr unsigned FLAT_CODE_BITS = 10;

// The first levels asked of the builder fit within these. It widens one only
// to the tree's shortest code, which in a complete tree of at most 256 codes
// is no longer than 8 bits; a wider one would be walked.
static_assert(LIT_BITS <= FLAT_LIT_BITS && LEN_BITS <= FLAT_CODE_BITS && DIST_BITS_WIDE <= FLAT_CODE_BITS,
              "first levels wider than the flat tables");

struct FlatTables {
    uint32_t Lit[1u << FLAT_LIT_BITS];
    uint32_t Len[1u << FLAT_CODE_BITS];
    uint32_t Dist[1u << FLAT_CODE_BITS];
};

void Flatten(const DecodeTables &t, uint32_t *flat, unsigned flat_width) noexcept {
    FlattenDecodeTables(t.root, static_cast<unsigned>(t.width), flat, flat_width, true);
}

// The longest match: length code 63's base with its extra byte at 255.
constexpr uint32_t MAX_MATCH = ImplodeLenBase3[63] + 255;
static_assert(MAX_MATCH == 321 && ImplodeLenBase2[63] < ImplodeLenBase3[63], "a longest match of 321 bytes");

// Fast steps start only below this window position, so that a longest match
// ends before the window's end: no flush falls inside, and a word copy's
// overrun stays within the window's slack.
constexpr uint32_t FAST_STEPS_LIMIT = WINDOW_SIZE - 330;
static_assert(FAST_STEPS_LIMIT - 1 + MAX_MATCH < WINDOW_SIZE, "a match begun below the limit never fills the window");
static_assert(FAST_STEPS_LIMIT - 1 + MAX_MATCH + WIDE_COPY_OVERRUN <= WINDOW_SIZE + WINDOW_SLACK,
              "a match's overrun stays within the window's slack");

// Fast steps: a 64-bit local bit buffer loaded a word at a time while it holds
// fewer than 48 bits (the most one step reads: 1 + 7 + 16 + 16 + 8) and eight
// unread bytes remain in the input buffer, and only below FAST_STEPS_LIMIT. No
// refill and no flush falls inside; whole unread bytes go back to the buffer
// at the end. `remaining` counts the bytes still expected. The result is
// UZ_OK or UZ_BAD_DATA.
template <bool LiteralTree, unsigned LowDistanceBits>
int16_t FastSteps(Extraction &x, const ImplodeTables &t, const FlatTables &f, int64_t &remaining) noexcept {
    constexpr unsigned MATCH_LEAD = 1 + LowDistanceBits;  // flag bit and raw low distance bits
    const uint8_t *in, *in_end;
    uint64_t bits;
    unsigned count;
    StartWordReads(x, in, in_end, bits, count);
    uint8_t *const window = x.Window;
    const uint32_t start = x.WinPos;
    uint32_t pos = start;
    // Steps stop where the expected bytes run out (remaining > 0 here) or a
    // match could reach the window's end, whichever comes first.
    const uint32_t room = pos < FAST_STEPS_LIMIT ? FAST_STEPS_LIMIT - pos : 0;
    const uint32_t stop = pos + static_cast<uint32_t>(std::min<int64_t>(room, remaining));
    int16_t result = UZ_OK;
    // One literal: false for an invalid code. Takes at most 17 bits.
    const auto literal = [&]() noexcept {
        if constexpr (LiteralTree) {
            uint32_t e = f.Lit[(bits >> 1) & BitMask[FLAT_LIT_BITS]];
            if (e & FAST_SLOW) {
                e = WalkCode(t.LitTable, bits >> 1);
                if (e & FAST_SLOW) return false;
            }
            window[pos++] = static_cast<uint8_t>(FastBase(e));
            bits >>= 1 + FastDrop(e);  // the flag and the code
            count -= 1 + FastDrop(e);
        } else {
            window[pos++] = static_cast<uint8_t>(bits >> 1);
            bits >>= 9;
            count -= 9;
        }
        return true;
    };
    while (pos < stop) {
        if (count < 48) {
            if (!WordAvailable(in, in_end)) break;
            LoadWord(in, bits, count);
        }
        if (bits & 1) {
            // A second literal follows without a refill: two take at most 34 bits.
            if (!literal() || (pos < stop && (bits & 1) && !literal())) {
                result = UZ_BAD_DATA;
                break;
            }
            continue;
        }
        uint32_t distance = static_cast<uint32_t>(bits >> 1) & BitMask[LowDistanceBits];
        uint32_t d = f.Dist[(bits >> MATCH_LEAD) & BitMask[FLAT_CODE_BITS]];
        if (d & FAST_SLOW) {
            d = WalkCode(t.DistTable, bits >> MATCH_LEAD);
            if (d & FAST_SLOW) {
                result = UZ_BAD_DATA;
                break;
            }
        }
        distance += FastBase(d);
        bits >>= MATCH_LEAD + FastCodeBits(d);
        count -= MATCH_LEAD + FastCodeBits(d);
        uint32_t l = f.Len[bits & BitMask[FLAT_CODE_BITS]];
        if (l & FAST_SLOW) {
            l = WalkCode(t.LenTable, bits);
            if (l & FAST_SLOW) {
                result = UZ_BAD_DATA;
                break;
            }
        }
        // Only code 63 has extra bits: a raw byte, taken as the byte-exact
        // step takes it (a branch costs less here than a shift by a count).
        uint32_t length = FastBase(l);
        const bool extra_byte = FastDrop(l) != FastCodeBits(l);
        bits >>= FastCodeBits(l);
        count -= FastCodeBits(l);
        if (extra_byte) {
            length += static_cast<uint32_t>(bits & 0xFF);
            bits >>= 8;
            count -= 8;
        }
        if (distance <= pos) {
            CopyBehind(window + pos, length, distance);
        } else if (pos + WINDOW_SIZE - distance + length <= WINDOW_SIZE) {
            // From the window's far end, apart from the destination.
            std::memcpy(window + pos, window + (pos + WINDOW_SIZE - distance), length);
        } else {
            x.WinPos = static_cast<uint16_t>(pos);
            (void)CopyMatch(x, length, distance);  // cannot reach the end
        }
        pos += length;
    }
    GiveBackBits(x, in, bits, count);
    x.WinPos = static_cast<uint16_t>(pos);
    remaining -= pos - start;
    return result;
}

// One decoding loop for the four variants: literals from the literal tree or
// as 8 raw bits, and 6 (4 KB) or 7 (8 KB) raw low distance bits. Raw fields are
// taken as they stand; only tree codes are complemented.
template <bool LiteralTree, unsigned LowDistanceBits>
int16_t ImplodeVariant(Extraction &x, const ImplodeTables &t) noexcept {

    // The codes begin at the byte after the last description byte.
    DropHeldBits(x);
    // Bytes still expected, from the unsigned OutputTotal; < 0 after a match past it.
    int64_t remaining = x.OutputTotal;
    // A match that reaches back before the first output byte reads zeros.
    x.WinPos = 0;
    std::memset(x.Window, 0, WINDOW_SIZE);

    // The fast steps' tables; without memory for them only the exact steps run.
    std::unique_ptr<FlatTables> flat;
    if (FastDecoding() && remaining > 0) {
        flat.reset(new (std::nothrow) FlatTables);
        if (flat) {
            if constexpr (LiteralTree) Flatten(t.LitTable, flat->Lit, FLAT_LIT_BITS);
            Flatten(t.LenTable, flat->Len, FLAT_CODE_BITS);
            Flatten(t.DistTable, flat->Dist, FLAT_CODE_BITS);
        }
    }

    // Tested only here: a step that has begun is finished.
    while (remaining > 0 && !x.Cancelled && !x.InputEnded) {
        if (flat) {
            const int16_t r = FastSteps<LiteralTree, LowDistanceBits>(x, t, *flat, remaining);
            if (r != UZ_OK) return r;
            if (remaining <= 0) break;
        }
        const bool is_literal = ReadBits(x, 1) != 0;

        if (is_literal) {
            --remaining;
            uint8_t byte;
            if constexpr (LiteralTree) {
                const DecodeEntry *leaf = DecodeCode(x, t.LitTable);
                if (leaf == nullptr) return UZ_BAD_DATA;
                byte = static_cast<uint8_t>(leaf->Base);
            } else {
                byte = static_cast<uint8_t>(ReadBits(x, 8));
            }
            if (!PutByte(x, byte)) return UZ_WRITE_ERROR;
            continue;
        }

        // Match: raw low distance bits, distance code, length code, extra length byte.
        const uint32_t low_bits = ReadBits(x, LowDistanceBits);
        const DecodeEntry *dist_leaf = DecodeCode(x, t.DistTable);
        if (dist_leaf == nullptr) return UZ_BAD_DATA;
        const uint32_t distance = low_bits + dist_leaf->Base;
        const DecodeEntry *len_leaf = DecodeCode(x, t.LenTable);
        if (len_leaf == nullptr) return UZ_BAD_DATA;
        uint32_t length = len_leaf->Base;
        if (len_leaf->Op != 0) length += ReadBits(x, 8);
        remaining -= length;
        if (!CopyMatch(x, length, distance)) return UZ_WRITE_ERROR;  // whole, even past `remaining`
    }

    if (x.Cancelled) return UZ_CANCELLED;  // the unwritten rest of the window is dropped
    if (!FlushWindow(x)) return UZ_WRITE_ERROR;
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
    ResetInput(x);
    const bool literal_tree = HasLiteralTree(x);
    // Compared as a signed 32-bit value, as it always was: a size of 2^31 or
    // more gets the narrow first level, which changes only how codes are
    // looked up, never what they decode to.
    const int16_t dist_bits =
        static_cast<int32_t>(x.InputTotal) > IMPLODE_WIDE_DISTANCE_INPUT ? DIST_BITS_WIDE : DIST_BITS_NARROW;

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
