// Method 8, deflated (RFC 1951): blocks are read one after the other through
// the bit reader; stored blocks are copied from the input buffer, fixed and dynamic
// blocks build their decoding tables (huffman.h), decode codes into the
// window until their end-of-block code, and release the tables. Matches copy
// from the same window, so they reach into earlier blocks and, before 32768
// bytes have been written, into the window's zeros.
#include <algorithm>
#include <cassert>

#include "methods/decoders.h"
#include "methods/fast_loops.h"
#include "methods/huffman.h"
#include "stream/reader.h"
#include "stream/window.h"

namespace torvask {
namespace {

// Order in which a dynamic header gives the code-length code lengths.
constexpr uint8_t CodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Length codes 257-287. Codes 286 and 287 take part in the fixed code but
// mean nothing: their extra count OP_INVALID makes the builder mark them invalid.
constexpr uint16_t LengthBase[31] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,  15,  17,  19,  23, 27, 31,
                                     35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258, 0,  0};
constexpr uint16_t LengthExtra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                      3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, OP_INVALID, OP_INVALID};

// Distance codes 0-29, and two invalid rows for codes 30 and 31, which a
// dynamic header may give lengths: they keep their places in the code (so the
// other codes stay canonical) and decode as invalid.
constexpr uint16_t DistBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25, 33,
                                   49,   65,   97,   129,  193,  257,   385,   513,   769, 1025, 1537,
                                   2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 0,   0};
constexpr uint16_t DistExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, OP_INVALID, OP_INVALID};

// First-level widths asked of the builder.
constexpr int16_t LIT_TABLE_BITS = 9;   // a dynamic literal/length code
constexpr int16_t DIST_TABLE_BITS = 6;  // a dynamic distance code
constexpr int16_t FIXED_LIT_BITS = 7;
constexpr int16_t FIXED_DIST_BITS = 5;
constexpr int16_t CODE_LENGTH_BITS = 7;

constexpr uint16_t MAX_LIT_CODES = 288;
constexpr uint16_t MAX_DIST_CODES = 32;

// Reads the bits of one code through the tables and drops them. Null when
// the code is invalid (the entry's bits stay in the buffer then).
const DecodeEntry *DecodeCode(Extraction &x, const DecodeEntry *table, unsigned width) noexcept {
    ReaderBits<false> reader{x};
    return WalkDecodeTables(table, width, reader);
}

// A distance code may be incomplete: its unassigned codes decode as invalid.
bool Usable(BuildResult r) noexcept { return r == BuildResult::Complete || r == BuildResult::Incomplete; }

// Base + the next Op bits of a length or distance entry.
uint32_t ReadExtra(Extraction &x, const DecodeEntry &e) noexcept {
    return e.Base + ReadBits(x, e.Op);
}

// ---------------------------------------------------------------- fast loop
//
// While eight unread bytes remain in InputBuffer, codes are decoded from a
// 64-bit local bit buffer that takes a word from it before every step.
// Every bit the loop holds comes from bytes the byte-exact reader would take
// from the same buffer, so no refill can fall inside the loop: handing over
// to the byte-exact path near the buffer's end keeps refills and their
// notices where they are. Near the window's end the byte-exact path takes
// over too, and flushes where it always does. Codes come from flat tables
// (huffman.h) of a block's codes; the rare longer ones from its multi-level
// tables.

constexpr unsigned MAX_DEFLATE_CODE_LENGTH = 15;
constexpr unsigned MAX_LENGTH_EXTRA = 5;
constexpr unsigned MAX_DISTANCE_EXTRA = 13;
constexpr uint32_t MAX_MATCH = 258;

// One step: a length/distance pair, or a literal and a second one from the
// flat table, after a load.
static_assert(2 * MAX_DEFLATE_CODE_LENGTH + MAX_LENGTH_EXTRA + MAX_DISTANCE_EXTRA <= WORD_LOAD_MIN_BITS,
              "a length/distance pair fits in one load");
static_assert(MAX_DEFLATE_CODE_LENGTH + FLAT_LIT_BITS <= WORD_LOAD_MIN_BITS, "two literals fit in one load");

constexpr unsigned FLAT_DIST_BITS = 8;
// The first levels asked of the builder fit the flat tables; one that it
// widened beyond them (a code whose shortest length is longer) is walked.
static_assert(LIT_TABLE_BITS <= FLAT_LIT_BITS && FIXED_LIT_BITS <= FLAT_LIT_BITS, "first levels fit the flat tables");
static_assert(DIST_TABLE_BITS <= FLAT_DIST_BITS && FIXED_DIST_BITS <= FLAT_DIST_BITS,
              "first levels fit the flat tables");

// A block's codes: the multi-level tables, and their flat forms when the
// fast loop runs.
struct BlockCodes {
    const DecodeEntry *Lit;
    const DecodeEntry *Dist;  // null in a block without distance codes
    unsigned LitWidth;
    unsigned DistWidth;
    uint32_t FlatLit[1u << FLAT_LIT_BITS];
    uint32_t FlatDist[1u << FLAT_DIST_BITS];
};

// Decodes codes of one block from a local bit buffer.
//
// Entry assumptions:
//   - c's flat tables are the flat forms of its tables (FlattenDecodeTables);
//   - the reader holds no more than a byte-exact read leaves (< 32 bits);
//   - WinPos < WINDOW_SIZE.
// On return:
//   - the reader stands after the last code taken (GiveBackBits), and WinPos
//     after its output (GiveBackWindow), as the byte-exact path leaves them;
//   - HandOver: fewer than eight bytes are left in InputBuffer, or the next
//     step could reach the window's end;
//   - EndOfBlock: the end-of-block code was taken;
//   - BadData: an invalid code (or a length without distance codes), its
//     bits unread.
FastExit DecodeFast(Extraction &x, const BlockCodes &c) noexcept {
    const uint8_t *in, *in_end;
    uint64_t bits;
    unsigned count;
    StartWordReads(x, in, in_end, bits, count);
    uint8_t *out;
    const uint8_t *out_limit;
    StartWindowWrites(x, MAX_MATCH, out, out_limit);
    uint8_t *const window = x.Window;
    assert(count < 32 && out < window + WINDOW_SIZE);
    FastExit exit = FastExit::HandOver;

    while (out < out_limit && WordAvailable(in, in_end)) {
        LoadWord(in, bits, count);
        uint32_t e = LookupFast<FLAT_LIT_BITS, false>(c.FlatLit, c.Lit, c.LitWidth, bits);
        if (e & FAST_SLOW) {
            exit = FastExit::BadData;
            break;
        }
        if (e & FAST_LITERAL) {
            *out++ = TakeFastLiteral(e, bits, count);
            // Enough bits are left for a second literal of the flat table,
            // not for a whole length/distance pair.
            e = c.FlatLit[bits & ((1u << FLAT_LIT_BITS) - 1)];
            if (e & FAST_LITERAL) *out++ = TakeFastLiteral(e, bits, count);
            continue;
        }
        if (e & FAST_END) {
            (void)TakeFastEntry(e, bits, count);
            exit = FastExit::EndOfBlock;
            break;
        }
        const uint32_t length = TakeFastEntry(e, bits, count);
        const uint32_t d = LookupFast<FLAT_DIST_BITS, false>(c.FlatDist, c.Dist, c.DistWidth, bits);
        if (d & FAST_SLOW) {
            exit = FastExit::BadData;
            break;
        }
        out = CopyMatchFast(window, out, length, TakeFastEntry(d, bits, count));
    }
    GiveBackBits(x, in, bits, count);
    GiveBackWindow(x, out);
    return exit;
}

// Codes until the end-of-block code. The distance table may be missing
// (a block without distances); a length code then has nothing to pair with.
int16_t DecodeHuffmanData(Extraction &x, const DecodeEntry *lit, const DecodeEntry *dist, unsigned lit_width,
                          unsigned dist_width) noexcept {
    const bool fast = FastDecoding();
    BlockCodes codes;
    if (fast) {
        codes.Lit = lit;
        codes.Dist = dist;
        codes.LitWidth = lit_width;
        codes.DistWidth = dist_width;
        FlattenDecodeTables(lit, lit_width, codes.FlatLit, FLAT_LIT_BITS);
        FlattenDecodeTables(dist, dist_width, codes.FlatDist, FLAT_DIST_BITS);
    }
    while (!x.Cancelled && !x.InputEnded) {
        if (fast) {
            const FastExit exit = DecodeFast(x, codes);
            if (exit == FastExit::EndOfBlock) return UZ_OK;
            if (exit == FastExit::BadData) return UZ_BAD_DATA;
        }
        const DecodeEntry *e = DecodeCode(x, lit, lit_width);
        if (e == nullptr) return UZ_BAD_DATA;
        if (e->Op == OP_LITERAL) {
            if (!PutByte(x, static_cast<uint8_t>(e->Base))) return UZ_WRITE_ERROR;
            continue;
        }
        if (e->Op == OP_END_OF_BLOCK) return UZ_OK;
        const uint32_t length = ReadExtra(x, *e);
        if (dist == nullptr) return UZ_BAD_DATA;
        const DecodeEntry *d = DecodeCode(x, dist, dist_width);
        if (d == nullptr) return UZ_BAD_DATA;
        const uint32_t distance = ReadExtra(x, *d);
        if (!CopyMatch(x, length, distance)) return UZ_WRITE_ERROR;
    }
    return x.Cancelled ? UZ_CANCELLED : UZ_READ_ERROR;
}

int16_t DecodeStoredBlock(Extraction &x) noexcept {
    // Skip to the byte boundary; whole bytes already in the buffer come first.
    AlignToByte(x);
    uint32_t len = ReadBits(x, 16);
    if (len != (~ReadBits(x, 16) & BitMask[16])) return UZ_BAD_DATA;  // NLEN is LEN's complement
    const bool fast = FastDecoding();
    while (len > 0 && !x.Cancelled && !x.InputEnded) {
        const uint32_t held = fast ? HeldBytes(x) : 0;
        if (held > 0) {
            // What the buffer holds, up to the window's end, in one copy.
            const uint32_t n = std::min({len, held, WindowRoom(x)});
            if (CopyInput(x, n) != UZ_OK) return UZ_WRITE_ERROR;  // held bytes only: no read
            len -= n;
            continue;
        }
        --len;
        if (!PutByte(x, static_cast<uint8_t>(ReadBits(x, 8)))) return UZ_WRITE_ERROR;
    }
    if (x.Cancelled) return UZ_CANCELLED;
    return x.InputEnded ? UZ_READ_ERROR : UZ_OK;
}

int16_t DecodeFixedBlock(Extraction &x) noexcept {
    uint16_t lengths[MAX_LIT_CODES];
    std::fill(lengths, lengths + 144, uint16_t{8});
    std::fill(lengths + 144, lengths + 256, uint16_t{9});
    std::fill(lengths + 256, lengths + 280, uint16_t{7});
    std::fill(lengths + 280, lengths + 288, uint16_t{8});
    DecodeTables lit;
    switch (lit.Build(lengths, MAX_LIT_CODES, 257, LengthBase, LengthExtra, FIXED_LIT_BITS)) {
        case BuildResult::Complete: break;
        case BuildResult::NoMemory: return UZ_READ_ERROR;  // the one failure these lengths can meet
        case BuildResult::Incomplete:
        case BuildResult::Refused: return UZ_BAD_DATA;
    }

    // Thirty 5-bit codes leave 30 and 31 unassigned: incomplete, as meant.
    std::fill(lengths, lengths + 30, uint16_t{5});
    DecodeTables dist;
    if (!Usable(dist.Build(lengths, 30, 0, DistBase, DistExtra, FIXED_DIST_BITS))) return UZ_BAD_DATA;
    return DecodeHuffmanData(x, lit.Root, dist.Root, static_cast<unsigned>(lit.Width),
                             static_cast<unsigned>(dist.Width));
}

// The lengths of the literal/length and distance codes, n of them, through
// the code-length code: lengths 0-15 as they are, and runs of the previous
// length (16) or of zeros (17, 18).
int16_t ReadCodeLengths(Extraction &x, const DecodeTables &cl, uint16_t *lengths, uint32_t n) noexcept {
    const unsigned width = static_cast<unsigned>(cl.Width);
    uint32_t i = 0;
    uint16_t previous = 0;
    while (i < n) {
        const DecodeEntry *e = DecodeCode(x, cl.Root, width);
        if (e == nullptr) return UZ_BAD_DATA;  // the spare code of a lone 1-bit code
        const uint16_t symbol = e->Base;
        if (symbol < 16) {
            lengths[i++] = symbol;
            previous = symbol;
            continue;
        }
        // Repeats: the extra bits go before the count is checked, and a run
        // that would pass the last length stores nothing.
        uint32_t count;
        uint16_t value = 0;
        int16_t overrun;
        if (symbol == 16) {
            count = 3 + ReadBits(x, 2);
            value = previous;
            overrun = UZ_CRC_ERROR;
        } else if (symbol == 17) {
            count = 3 + ReadBits(x, 3);
            overrun = UZ_CRC_ERROR;
        } else {
            count = 11 + ReadBits(x, 7);
            overrun = UZ_BAD_DATA;
        }
        if (i + count > n) return overrun;
        std::fill(lengths + i, lengths + i + count, value);
        i += count;
        previous = value;
    }
    return UZ_OK;
}

int16_t DecodeDynamicBlock(Extraction &x) noexcept {
    const uint16_t nlit = static_cast<uint16_t>(ReadBits(x, 5) + 257);
    const uint16_t ndist = static_cast<uint16_t>(ReadBits(x, 5) + 1);
    const uint16_t ncode = static_cast<uint16_t>(ReadBits(x, 4) + 4);

    uint16_t lengths[MAX_LIT_CODES + MAX_DIST_CODES] = {};
    for (uint16_t j = 0; j < ncode; ++j) lengths[CodeLengthOrder[j]] = static_cast<uint16_t>(ReadBits(x, 3));

    // The code-length code must be complete (a single 1-bit code counts) and
    // not empty: there is nothing to look up in a missing table.
    {
        DecodeTables cl;
        if (cl.Build(lengths, 19, 19, nullptr, nullptr, CODE_LENGTH_BITS) != BuildResult::Complete || cl.Root == nullptr)
            return UZ_BAD_DATA;
        const int16_t r = ReadCodeLengths(x, cl, lengths, uint32_t{nlit} + ndist);
        if (r != UZ_OK) return r;
    }

    // An incomplete literal/length code is refused, an incomplete distance
    // code accepted; a missing distance code is fine until a length needs it.
    DecodeTables lit;
    if (lit.Build(lengths, nlit, 257, LengthBase, LengthExtra, LIT_TABLE_BITS) != BuildResult::Complete ||
        lit.Root == nullptr)
        return UZ_BAD_DATA;
    DecodeTables dist;
    if (!Usable(dist.Build(lengths + nlit, ndist, 0, DistBase, DistExtra, DIST_TABLE_BITS))) return UZ_BAD_DATA;
    return DecodeHuffmanData(x, lit.Root, dist.Root, static_cast<unsigned>(lit.Width),
                             static_cast<unsigned>(dist.Width));
}

int16_t DecodeBlock(Extraction &x, uint16_t *last) noexcept {
    *last = static_cast<uint16_t>(ReadBits(x, 1));
    const uint32_t type = ReadBits(x, 2);
    switch (type) {
        case 0: return DecodeStoredBlock(x);
        case 1: return DecodeFixedBlock(x);
        case 2: return DecodeDynamicBlock(x);
        default: return UZ_BAD_DATA;  // reserved block type
    }
}

}  // namespace

int16_t DeflateDecode(Extraction &x) noexcept {
    ResetInput(x);
    ResetWindow(x);
    uint16_t last = 0;
    do {
        const int16_t r = DecodeBlock(x, &last);
        if (r != UZ_OK) return r;  // no final flush: the driver erases the output
    } while (last == 0);
    return FlushWindow(x) ? UZ_OK : UZ_WRITE_ERROR;
}

}  // namespace torvask
