// Method 8, deflated (RFC 1951): blocks are read one after the other through
// the bit reader; stored blocks are copied from the input buffer, fixed and dynamic
// blocks build their decoding tables (huffman.h), decode codes into the
// window until their end-of-block code, and release the tables. Matches copy
// from the same window, so they reach into earlier blocks and, before 32768
// bytes have been written, into the window's zeros.
#include <algorithm>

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

constexpr int16_t LitTableBits = 9;   // first-level width of a dynamic literal/length table
constexpr int16_t DistTableBits = 6;  // first-level width of a dynamic distance table
constexpr int16_t FixedLitBits = 7;
constexpr int16_t FixedDistBits = 5;
constexpr int16_t CodeLengthBits = 7;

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
// 64-bit local bit buffer that takes a word from it before every step and
// then holds at least 56 bits; one length/distance pair needs at most 48
// (15 + 5 + 15 + 13). Every bit the loop holds comes from bytes the
// byte-exact reader would take from the same buffer, so no refill can fall
// inside the loop: handing over to the byte-exact path near the buffer's end
// keeps refills and their notices where they are. A full window is flushed
// at the byte where the byte-exact path flushes it. Codes come from flat
// tables (huffman.h) of a block's codes; the rare longer ones from its
// multi-level tables.

constexpr unsigned FAST_LIT_BITS = 11;
constexpr unsigned FAST_DIST_BITS = 8;
// The first levels asked of the builder fit the flat tables; one that it
// widened beyond them (a code whose shortest length is longer) is walked.
static_assert(LitTableBits <= FAST_LIT_BITS && FixedLitBits <= FAST_LIT_BITS, "first levels fit the flat tables");
static_assert(DistTableBits <= FAST_DIST_BITS && FixedDistBits <= FAST_DIST_BITS, "first levels fit the flat tables");

// A block's codes: the multi-level tables, and their flat forms when the
// fast loop runs.
struct BlockCodes {
    const DecodeEntry *lit;
    const DecodeEntry *dist;  // null in a block without distance codes
    unsigned lit_width;
    unsigned dist_width;
    uint32_t fast_lit[1u << FAST_LIT_BITS];
    uint32_t fast_dist[1u << FAST_DIST_BITS];
};

enum class FastEnd { HandOver, EndOfBlock, BadData, WriteError };

FastEnd DecodeFast(Extraction &x, const BlockCodes &c) noexcept {
    const uint8_t *in, *in_end;
    uint64_t bits;
    unsigned count;
    StartWordReads(x, in, in_end, bits, count);
    uint32_t pos = x.WinPos;
    uint8_t *const window = x.Window;
    FastEnd end = FastEnd::HandOver;
    // Puts a literal; a full window goes out at once.
    auto literal = [&](uint32_t word) noexcept -> bool {
        bits >>= FastDrop(word);
        count -= FastDrop(word);
        window[pos++] = static_cast<uint8_t>(FastBase(word));
        if (pos < WINDOW_SIZE) return true;
        pos = 0;
        x.WinPos = WINDOW_SIZE;
        return FlushWindow(x);
    };

    while (WordAvailable(in, in_end)) {
        LoadWord(in, bits, count);

        uint32_t e = c.fast_lit[bits & ((1u << FAST_LIT_BITS) - 1)];
        if (e & FAST_SLOW) {
            e = WalkToFastEntry<false>(c.lit, c.lit_width, bits);
            if (e & FAST_SLOW) {
                end = FastEnd::BadData;
                break;
            }
        }
        if (e & FAST_LITERAL) {
            if (!literal(e)) {
                end = FastEnd::WriteError;
                break;
            }
            // At least 41 bits are left: enough for a second literal of the
            // flat table, not for a whole length/distance pair.
            e = c.fast_lit[bits & ((1u << FAST_LIT_BITS) - 1)];
            if ((e & FAST_LITERAL) && !literal(e)) {
                end = FastEnd::WriteError;
                break;
            }
            continue;
        }
        if (e & FAST_END) {
            (void)TakeFastEntry(e, bits, count);
            end = FastEnd::EndOfBlock;
            break;
        }
        const uint32_t length = TakeFastEntry(e, bits, count);

        uint32_t d = c.fast_dist[bits & ((1u << FAST_DIST_BITS) - 1)];
        if (d & FAST_SLOW) {
            d = WalkToFastEntry<false>(c.dist, c.dist_width, bits);
            if (d & FAST_SLOW) {
                end = FastEnd::BadData;
                break;
            }
        }
        const uint32_t distance = TakeFastEntry(d, bits, count);
        if (pos + length >= WINDOW_SIZE) {
            // Fills the window: copied in runs with the flush between them.
            x.WinPos = static_cast<uint16_t>(pos);
            if (!CopyMatch(x, length, distance)) {
                end = FastEnd::WriteError;
                break;
            }
            pos = x.WinPos;
        } else if (distance <= pos) {
            CopyWithin(window + pos, length, distance);
            pos += length;
        } else {
            // The source begins `top` bytes before the window's end (the bytes
            // of the window before, or zeros before the first flush) and goes
            // on from the window's start.
            const uint32_t top = distance - pos;
            const uint8_t *from = window + WINDOW_SIZE - top;
            if (length <= top) {
                CopyFromAhead(window + pos, from, length);
            } else {
                CopyFromAhead(window + pos, from, top);
                CopyWithin(window + distance, length - top, distance);
            }
            pos += length;
        }
    }
    GiveBackBits(x, in, bits, count);
    x.WinPos = static_cast<uint16_t>(pos);
    return end;
}

// Codes until the end-of-block code. The distance table may be missing
// (a block without distances); a length code then has nothing to pair with.
int16_t DecodeHuffmanData(Extraction &x, const DecodeEntry *lit, const DecodeEntry *dist, unsigned lit_width,
                          unsigned dist_width) noexcept {
    const bool fast = FastDecoding();
    BlockCodes codes;
    if (fast) {
        codes.lit = lit;
        codes.dist = dist;
        codes.lit_width = lit_width;
        codes.dist_width = dist_width;
        FlattenDecodeTables(lit, lit_width, codes.fast_lit, FAST_LIT_BITS);
        FlattenDecodeTables(dist, dist_width, codes.fast_dist, FAST_DIST_BITS);
    }
    while (!x.Cancelled && !x.InputEnded) {
        if (fast) {
            const FastEnd end = DecodeFast(x, codes);
            if (end == FastEnd::EndOfBlock) return UZ_OK;
            if (end == FastEnd::BadData) return UZ_BAD_DATA;
            if (end == FastEnd::WriteError) return UZ_WRITE_ERROR;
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
            const uint32_t n = std::min({len, held, WINDOW_SIZE - x.WinPos});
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
    switch (lit.Build(lengths, MAX_LIT_CODES, 257, LengthBase, LengthExtra, FixedLitBits)) {
        case BuildResult::Complete: break;
        case BuildResult::NoMemory: return UZ_READ_ERROR;  // the one failure these lengths can meet
        case BuildResult::Incomplete:
        case BuildResult::Refused: return UZ_BAD_DATA;
    }

    // Thirty 5-bit codes leave 30 and 31 unassigned: incomplete, as meant.
    std::fill(lengths, lengths + 30, uint16_t{5});
    DecodeTables dist;
    if (!Usable(dist.Build(lengths, 30, 0, DistBase, DistExtra, FixedDistBits))) return UZ_BAD_DATA;
    return DecodeHuffmanData(x, lit.root, dist.root, static_cast<unsigned>(lit.width),
                             static_cast<unsigned>(dist.width));
}

// The lengths of the literal/length and distance codes, n of them, through
// the code-length code: lengths 0-15 as they are, and runs of the previous
// length (16) or of zeros (17, 18).
int16_t ReadCodeLengths(Extraction &x, const DecodeTables &cl, uint16_t *lengths, uint32_t n) noexcept {
    const unsigned width = static_cast<unsigned>(cl.width);
    uint32_t i = 0;
    uint16_t previous = 0;
    while (i < n) {
        const DecodeEntry *e = DecodeCode(x, cl.root, width);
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
        if (cl.Build(lengths, 19, 19, nullptr, nullptr, CodeLengthBits) != BuildResult::Complete || cl.root == nullptr)
            return UZ_BAD_DATA;
        const int16_t r = ReadCodeLengths(x, cl, lengths, uint32_t{nlit} + ndist);
        if (r != UZ_OK) return r;
    }

    // An incomplete literal/length code is refused, an incomplete distance
    // code accepted; a missing distance code is fine until a length needs it.
    DecodeTables lit;
    if (lit.Build(lengths, nlit, 257, LengthBase, LengthExtra, LitTableBits) != BuildResult::Complete ||
        lit.root == nullptr)
        return UZ_BAD_DATA;
    DecodeTables dist;
    if (!Usable(dist.Build(lengths + nlit, ndist, 0, DistBase, DistExtra, DistTableBits))) return UZ_BAD_DATA;
    return DecodeHuffmanData(x, lit.root, dist.root, static_cast<unsigned>(lit.width),
                             static_cast<unsigned>(dist.width));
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
    x.WinPos = 0;
    uint16_t last = 0;
    do {
        const int16_t r = DecodeBlock(x, &last);
        if (r != UZ_OK) return r;  // no final flush: the driver erases the output
    } while (last == 0);
    return FlushWindow(x) ? UZ_OK : UZ_WRITE_ERROR;
}

}  // namespace torvask
