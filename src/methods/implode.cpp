// Method 6, imploded: two or three Shannon-Fano trees described at the start
// of the data, then literals and matches into a 4 KB or 8 KB sliding
// dictionary. The trees go through the shared table builder; the loop writes
// through the output window like the deflate decoder.
#include "methods/implode.h"

#include <algorithm>
#include <cassert>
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
constexpr int16_t LIT_TABLE_BITS = 9;
constexpr int16_t LEN_TABLE_BITS = 7;
constexpr int16_t DIST_TABLE_BITS_NARROW = 7;
constexpr int16_t DIST_TABLE_BITS_WIDE = 8;

bool HasLiteralTree(const Extraction &x) noexcept { return (x.EntryFlags & FLAG_IMPLODE_LITERAL_TREE) != 0; }
bool Has8KWindow(const Extraction &x) noexcept { return (x.EntryFlags & FLAG_IMPLODE_8K_WINDOW) != 0; }

// Builds one tree's tables into `t`. An incomplete tree is refused: the
// stored codes are the complements of the canonical ones only for a complete
// code. The holder keeps what was built either way and releases it.
// `base` and `extra` are null for the literal tree.
int16_t BuildTree(const uint16_t *lengths, uint16_t n, uint16_t simple, const ImplodeList *base,
                  const ImplodeList *extra, DecodeTables &t, int16_t width) noexcept {
    const BuildResult built = t.Build(lengths, n, simple, base ? base->data() : nullptr,
                                      extra ? extra->data() : nullptr, width);
    return built == BuildResult::Complete ? UZ_OK : UZ_BAD_DATA;
}

// The leaf that the next code of `table` ends in, or null for an invalid code.
// Codes are stored complemented (see ReadImplodeTables), so every index is
// taken from the complement of the bit buffer.
inline const DecodeEntry *DecodeCode(Extraction &x, const DecodeTables &t) noexcept {
    ReaderBits<true> reader{x};
    return WalkDecodeTables(t.Root, static_cast<unsigned>(t.Width), reader);
}

// Flat tables for the fast steps (huffman.h), indexed by the next stream bits
// as they stand and filled once per entry, so that a code within the table's
// width costs one lookup and a longer one walks the builder's tables instead.
// Literals are indexed from after the flag bit, distances from after the flag
// and the raw low distance bits. A length word counts the extra byte of code
// 63 among its bits to drop; distance words have no extra bits.
constexpr unsigned FLAT_CODE_BITS = 10;

// The first levels asked of the builder fit within these. It widens one only
// to the tree's shortest code, which in a complete tree of at most 256 codes
// is no longer than 8 bits; a wider one would be walked.
static_assert(LIT_TABLE_BITS <= FLAT_LIT_BITS && LEN_TABLE_BITS <= FLAT_CODE_BITS &&
                  DIST_TABLE_BITS_WIDE <= FLAT_CODE_BITS,
              "first levels wider than the flat tables");

struct FlatTables {
    uint32_t Lit[1u << FLAT_LIT_BITS];
    uint32_t Len[1u << FLAT_CODE_BITS];
    uint32_t Dist[1u << FLAT_CODE_BITS];
};

void Flatten(const DecodeTables &t, uint32_t *flat, unsigned flat_width) noexcept {
    FlattenDecodeTables(t.Root, static_cast<unsigned>(t.Width), flat, flat_width, true);
}

// The word of the code that `bits` begin with, from `flat` or the walk
// (LookupFast); codes are stored complemented.
template <unsigned FlatBits>
inline uint32_t Lookup(const uint32_t *flat, const DecodeTables &t, uint64_t bits) noexcept {
    return LookupFast<FlatBits, true>(flat, t.Root, static_cast<unsigned>(t.Width), bits);
}

// The longest match: length code 63's base with its extra byte at 255.
constexpr uint32_t MAX_MATCH = ImplodeLenBase3[63] + 255;
static_assert(MAX_MATCH == 321 && ImplodeLenBase2[63] < ImplodeLenBase3[63], "a longest match of 321 bytes");

// The most bits one step reads: a match's flag bit, 7 raw low distance
// bits, two codes and code 63's extra byte. A step begins with at least as
// many; two literals (flag and code each) take fewer.
constexpr unsigned STEP_BITS = 1 + 7 + 2 * MAX_CODE_LENGTH + 8;
static_assert(STEP_BITS == 48 && STEP_BITS <= WORD_LOAD_MIN_BITS, "a step fits in one load");
static_assert(2 * (1 + MAX_CODE_LENGTH) <= STEP_BITS, "two literals fit in one step's bits");

// Decodes steps from a local bit buffer.
//
// Entry assumptions:
//   - f holds the flat forms of t's tables;
//   - the reader holds no more than a byte-exact read leaves (< 32 bits);
//   - WinPos < WINDOW_SIZE, and remaining > 0 bytes are still expected.
// On return:
//   - the reader stands after the last step taken (GiveBackBits), WinPos
//     after its output (GiveBackWindow), and `remaining` is lowered by that
//     output (below 0 after a match past the expected size);
//   - HandOver: no more bytes are expected, fewer than eight are left in
//     InputBuffer, or the next step could reach the window's end;
//   - BadData: an invalid code, its bits unread.
template <bool LiteralTree, unsigned LowDistanceBits>
FastExit FastSteps(Extraction &x, const ImplodeTables &t, const FlatTables &f, int64_t &remaining) noexcept {
    const uint8_t *in, *in_end;
    uint64_t bits;
    unsigned count;
    StartWordReads(x, in, in_end, bits, count);
    uint8_t *out;
    const uint8_t *out_limit;
    StartWindowWrites(x, MAX_MATCH, out, out_limit);
    uint8_t *const window = x.Window;
    uint8_t *const start = out;
    assert(count < 32 && out < window + WINDOW_SIZE && remaining > 0);
    // Steps stop where the expected bytes run out or a match could reach the
    // window's end, whichever comes first.
    const int64_t room = out < out_limit ? out_limit - out : 0;
    const uint8_t *const stop = out + std::min(room, remaining);
    FastExit exit = FastExit::HandOver;
    // One literal: false for an invalid code.
    const auto literal = [&]() noexcept {
        if constexpr (LiteralTree) {
            const uint32_t e = Lookup<FLAT_LIT_BITS>(f.Lit, t.LitTable, bits >> 1);
            if (e & FAST_SLOW) return false;
            bits >>= 1;  // the flag
            count -= 1;
            *out++ = TakeFastLiteral(e, bits, count);
        } else {
            *out++ = static_cast<uint8_t>(bits >> 1);
            bits >>= 9;
            count -= 9;
        }
        return true;
    };
    while (out < stop) {
        if (count < STEP_BITS) {
            if (!WordAvailable(in, in_end)) break;
            LoadWord(in, bits, count);
        }
        if (bits & 1) {
            if (!literal() || (out < stop && (bits & 1) && !literal())) {
                exit = FastExit::BadData;
                break;
            }
            continue;
        }
        // Match: the flag, raw low distance bits, distance code, length code
        // with code 63's extra byte.
        const uint64_t lead = bits >> 1;
        const uint32_t d = Lookup<FLAT_CODE_BITS>(f.Dist, t.DistTable, lead >> LowDistanceBits);
        if (d & FAST_SLOW) {
            exit = FastExit::BadData;
            break;
        }
        bits = lead >> LowDistanceBits;
        count -= 1 + LowDistanceBits;
        uint32_t distance = static_cast<uint32_t>(lead) & BitMask[LowDistanceBits];
        distance += TakeFastEntry(d, bits, count);
        const uint32_t l = Lookup<FLAT_CODE_BITS>(f.Len, t.LenTable, bits);
        if (l & FAST_SLOW) {
            exit = FastExit::BadData;
            break;
        }
        const uint32_t length = TakeFastEntry(l, bits, count);
        out = CopyMatchFast(window, out, length, distance);
    }
    GiveBackBits(x, in, bits, count);
    GiveBackWindow(x, out);
    remaining -= out - start;
    return exit;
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
    ClearWindow(x);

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
            if (FastSteps<LiteralTree, LowDistanceBits>(x, t, *flat, remaining) == FastExit::BadData)
                return UZ_BAD_DATA;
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
        static_cast<int32_t>(x.InputTotal) > IMPLODE_WIDE_DISTANCE_INPUT ? DIST_TABLE_BITS_WIDE : DIST_TABLE_BITS_NARROW;

    // One array serves the three trees in turn: the builder is done with each
    // tree's lengths before the next description is read.
    uint16_t TreeLengths[256];
    if (literal_tree) {
        if (ReadTreeLengths(x, TreeLengths, 256) != UZ_OK) return UZ_BAD_DATA;
        if (BuildTree(TreeLengths, 256, 256, nullptr, nullptr, t.LitTable, LIT_TABLE_BITS) != UZ_OK) return UZ_BAD_DATA;
    }
    if (ReadTreeLengths(x, TreeLengths, 64) != UZ_OK) return UZ_BAD_DATA;
    if (BuildTree(TreeLengths, 64, 0, literal_tree ? &ImplodeLenBase3 : &ImplodeLenBase2, &ImplodeExtra, t.LenTable, LEN_TABLE_BITS) !=
        UZ_OK)
        return UZ_BAD_DATA;
    if (ReadTreeLengths(x, TreeLengths, 64) != UZ_OK) return UZ_BAD_DATA;
    if (BuildTree(TreeLengths, 64, 0, Has8KWindow(x) ? &ImplodeDist8K : &ImplodeDist4K, &ImplodeNoExtra, t.DistTable, dist_bits) !=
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
