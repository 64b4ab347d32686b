// Arbitrary code-length sets through BuildDecodeTables, checked against the
// canonical codes computed here independently: the result and width follow
// from the lengths; every lookup entry of every table is a known kind, every
// link leads to a table of the build of the width it claims, each table hangs
// from one link and lies on the chain; every code decodes to its value with
// exactly its length, and only unassigned codes decode as invalid. The tables
// are released after every build.
//
// Input: the tables control block (TablesControl in fuzz_control.h), then
// bytes for the lengths. The number of lengths n is the block's count when
// given, else the number of bytes; 17 is refused as a length; the simple
// count s is n, 257, 0, 19, 256, 30, n / 2 or 1 as the block chooses; widths
// 5 to 9 are the ones the decoders ask for.
// The extra list's rows are 0 to 13 or 99 (the values the decoders use),
// picked by the bytes; base rows are arbitrary.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "fuzz_control.h"
#include "fuzzkit.h"
#include "methods/huffman.h"

namespace {

using fuzzkit::Check;
using torvask::DecodeEntry;

constexpr unsigned MAX_LENGTH = 16;

class Bytes {
public:
    Bytes(const uint8_t *p, size_t n) : p_(p), n_(n) {}
    uint8_t Next() { return n_ == 0 ? 0 : (--n_, *p_++); }
    bool Empty() const { return n_ == 0; }

private:
    const uint8_t *p_;
    size_t n_;
};

// Leaf depths of a complete prefix code with up to `want` leaves.
std::vector<uint16_t> GrowCompleteCode(Bytes &in, unsigned want) {
    std::vector<uint16_t> leaves{1, 1};
    while (leaves.size() < want && !in.Empty()) {
        size_t pick = in.Next() % leaves.size();
        if (leaves[pick] >= MAX_LENGTH) continue;
        uint16_t depth = static_cast<uint16_t>(leaves[pick] + 1);
        leaves[pick] = depth;
        leaves.push_back(depth);
    }
    return leaves;
}

struct Case {
    std::vector<uint16_t> lengths;
    uint16_t s = 0;
    std::vector<uint16_t> base, extra;
    bool lists = true;
    int16_t width = 0;
};

Case MakeCase(const uint8_t *data, size_t size) {
    using Control = fuzzkit::TablesControl;
    const Control control = Control::Read(data);
    const unsigned form = control.form;
    Bytes in(data + Control::SIZE, size - Control::SIZE);
    Case c;
    unsigned n = control.count_given
                     ? control.count
                     : std::clamp<unsigned>(static_cast<unsigned>(size - Control::SIZE), 1, Control::MOST_VALUES);
    c.width = control.width;
    c.lengths.assign(n, 0);
    switch (form) {
        case 0:
        case 3:
            for (unsigned v = 0; v < n; ++v) c.lengths[v] = static_cast<uint16_t>(in.Next() % (form ? 16 : 18));
            break;
        default: {
            if (n < 2) n = 2, c.lengths.assign(n, 0);
            std::vector<uint16_t> leaves = GrowCompleteCode(in, n);
            if (form == 2 && leaves.size() > 1) leaves.pop_back();
            // Hand the depths to values spread over the range, in an order the input picks.
            std::vector<unsigned> order(n);
            for (unsigned v = 0; v < n; ++v) order[v] = v;
            for (unsigned v = n - 1; v > 0; --v) std::swap(order[v], order[in.Next() % (v + 1)]);
            for (size_t i = 0; i < leaves.size(); ++i) c.lengths[order[i]] = leaves[i];
        }
    }
    const uint16_t simple[8] = {static_cast<uint16_t>(n), 257, 0, 19, 256, 30, static_cast<uint16_t>(n / 2), 1};
    c.s = simple[control.simple_choice];
    c.lists = !control.lists_absent;
    for (unsigned v = c.s; v < n; ++v) {
        uint8_t b = in.Next();
        c.extra.push_back(b % 15 == 14 ? 99 : b % 15);
        c.base.push_back(static_cast<uint16_t>(v * 37 + b));
    }
    return c;
}

// What the builder must answer, worked out from the lengths alone.
struct Expected {
    int16_t result;
    unsigned shortest = 0, longest = 0;
};

Expected Predict(const Case &c) {
    unsigned count[MAX_LENGTH + 2] = {};
    for (uint16_t l : c.lengths) {
        if (l > MAX_LENGTH) return {2};
        ++count[l];
    }
    if (count[0] == c.lengths.size()) return {0};
    Expected e{0};
    for (unsigned k = MAX_LENGTH; k >= 1; --k)
        if (count[k]) e.shortest = k;
    for (unsigned k = 1; k <= MAX_LENGTH; ++k)
        if (count[k]) e.longest = k;
    int64_t spare = 1;  // room left, in codes of the current length
    for (unsigned k = 1; k <= MAX_LENGTH; ++k) {
        spare = 2 * spare - count[k];
        if (spare < 0) {
            e.result = 2;
            return e;
        }
    }
    if (!c.lists)
        for (size_t v = c.s; v < c.lengths.size(); ++v)
            if (c.lengths[v] != 0) {
                e.result = 2;
                return e;
            }
    e.result = (spare > 0 && e.longest != 1) ? 1 : 0;
    return e;
}

// Every table reached from the root: its width; checks each lookup entry.
void WalkTables(const DecodeEntry *table, unsigned width, unsigned consumed, std::set<const DecodeEntry *> *seen) {
    // A sub-table may take one bit beyond the longest code to save a level.
    Check(width >= 1 && consumed + width <= MAX_LENGTH + 1, "a table of impossible width");
    Check(seen->insert(table).second, "a table hangs from two links");
    // The count is 16 bits wide: the 2^16 entries of a first level whose shortest code has 16 bits read as 0.
    Check(table[-1].Base == static_cast<uint16_t>(1u << width), "a table's head does not give its size");
    for (unsigned i = 0; i < (1u << width); ++i) {
        const DecodeEntry &e = table[i];
        if (e.Op > 16 && e.Op != torvask::OP_INVALID) {
            Check(e.Op <= 32, "an entry of unknown kind");
            Check(e.Next != nullptr, "a link to nowhere");
            Check(e.Bits == width, "a link that drops other than its table's width");
            WalkTables(e.Next, e.Op - 16u, consumed + width, seen);
        } else {
            Check(e.Op <= 16 || e.Op == torvask::OP_INVALID, "an entry of unknown kind");
            Check(e.Bits >= 1 && e.Bits <= width, "a final entry that consumes no bits or more than its table");
            Check(e.Next == nullptr, "a final entry with a table behind it");
        }
    }
}

// Whether a final entry stands for value v.
bool Means(const Case &c, size_t v, const DecodeEntry &e) {
    if (v < c.s) return e.Op == (v < 256 ? torvask::OP_LITERAL : torvask::OP_END_OF_BLOCK) && e.Base == v;
    return e.Op == (c.extra[v - c.s] & 0xFF) && e.Base == c.base[v - c.s];
}

// Follows the tables with the stream bits `bits` (first bit in bit 0).
const DecodeEntry &Lookup(const DecodeEntry *table, unsigned width, uint64_t bits, unsigned *used) {
    unsigned consumed = 0;
    for (;;) {
        const DecodeEntry &e = table[(bits >> consumed) & ((1u << width) - 1)];
        if (e.Op <= 16 || e.Op == torvask::OP_INVALID) {
            *used = consumed + e.Bits;
            return e;
        }
        consumed += e.Bits;
        width = e.Op - 16u;
        table = e.Next;
    }
}

void CheckTables(const Case &c, const Expected &expect, const DecodeEntry *root, int16_t width, uint64_t fill) {
    Check(root != nullptr, "a build with codes returned no table");
    Check(width >= static_cast<int16_t>(expect.shortest) && width <= static_cast<int16_t>(expect.longest),
          "the first-level width is outside the code lengths");
    std::set<const DecodeEntry *> seen;
    WalkTables(root, static_cast<unsigned>(width), 0, &seen);
    size_t chained = 0;
    for (const DecodeEntry *t = root; t != nullptr; t = t[-1].Next) {
        Check(seen.count(t) == 1, "a table on the chain that no link reaches");
        Check(++chained <= seen.size(), "the chain holds a table twice");
    }
    Check(chained == seen.size(), "a table that the chain misses: it would never be released");

    // Canonical codes, RFC 1951 3.2.2.
    unsigned count[MAX_LENGTH + 1] = {}, next[MAX_LENGTH + 2] = {};
    for (uint16_t l : c.lengths) ++count[l];
    count[0] = 0;
    for (unsigned k = 1, code = 0; k <= MAX_LENGTH; ++k) next[k] = code = (code + count[k - 1]) << 1;
    std::vector<uint32_t> codes(c.lengths.size());
    for (size_t v = 0; v < c.lengths.size(); ++v) {
        unsigned l = c.lengths[v];
        if (l == 0) continue;
        uint32_t code = next[l]++, reversed = 0;
        for (unsigned i = 0; i < l; ++i) reversed |= ((code >> (l - 1 - i)) & 1u) << i;
        codes[v] = reversed;
        unsigned used;
        const DecodeEntry &e = Lookup(root, static_cast<unsigned>(width), reversed | (fill << l), &used);
        Check(used == l, "a code decodes with other than its length");
        Check(Means(c, v, e), "a code decodes to another value");
    }
    // Streams that start with no code of the set decode as invalid, and the
    // others to the code that starts them.
    for (unsigned round = 0; round < 64; ++round) {
        fill = fill * 6364136223846793005ull + 1442695040888963407ull;
        const uint64_t stream = fill >> 20;
        unsigned used;
        const DecodeEntry &e = Lookup(root, static_cast<unsigned>(width), stream, &used);
        size_t match = c.lengths.size();
        for (size_t v = 0; v < c.lengths.size(); ++v) {
            unsigned l = c.lengths[v];
            if (l != 0 && (stream & ((1u << l) - 1)) == codes[v]) match = v;
        }
        if (match == c.lengths.size()) {
            Check(e.Op == torvask::OP_INVALID, "a stream that starts with no code decodes to a value");
        } else {
            Check(used == c.lengths[match] && Means(c, match, e), "a stream decodes to another code");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < fuzzkit::TablesControl::SIZE) return 0;
    const Case c = MakeCase(data, size);
    const Expected expect = Predict(c);

    DecodeEntry *root = reinterpret_cast<DecodeEntry *>(uintptr_t{1});  // must be replaced or left alone
    int16_t width = c.width;
    const int16_t result = static_cast<int16_t>(
        torvask::BuildDecodeTables(c.lengths.data(), static_cast<uint16_t>(c.lengths.size()), c.s,
                                   c.lists ? c.base.data() : nullptr, c.lists ? c.extra.data() : nullptr, &root, &width));
    Check(result == expect.result || result == 3, "the result does not follow from the lengths");
    if (result == 0 || result == 1) {
        if (expect.longest == 0) {
            Check(root == nullptr && width == 0, "all lengths 0 must give no table and width 0");
        } else {
            uint64_t fill = 0x9E3779B97F4A7C15ull;
            for (size_t i = 0; i < size; ++i) fill = (fill ^ data[i]) * 0x100000001B3ull;
            CheckTables(c, expect, root, width, fill);
            torvask::ReleaseDecodeTables(root);
        }
    }
    return 0;
}
