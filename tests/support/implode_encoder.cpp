/*
 * Builds imploded streams. ImplodeWriter turns each tree's code lengths into codes and packs
 * literals and matches into bytes, first bit in bit 0. Finish puts the tree descriptions ahead of
 * those bits. Implode drives the writer: FindMatches makes greedy tokens within the variant's
 * ranges, the symbol counts of each tree become code lengths through FitLengths, and the tokens
 * are replayed through a writer built with those trees.
 */
#include "implode_encoder.h"

#include <algorithm>
#include <numeric>
#include <queue>
#include <stdexcept>

namespace testkit {

uint16_t ImplodeFlags(bool literal_tree, bool window8k) {
    // For example, both true gives 0x0004 | 0x0002 = 0x0006.
    return static_cast<uint16_t>((literal_tree ? IMPLODE_FLAG_LITERAL_TREE : 0) | (window8k ? IMPLODE_FLAG_8K_WINDOW : 0));
}

Bytes DescribeTree(const std::vector<uint8_t> &lengths) {
    Bytes runs;
    // A run stops at 16 because the high nibble holds run - 1.
    for (size_t i = 0; i < lengths.size();) {
        if (lengths[i] < 1 || lengths[i] > 16) throw std::invalid_argument("tree code length out of 1..16");
        size_t run = 1;
        while (run < 16 && i + run < lengths.size() && lengths[i + run] == lengths[i]) ++run;
        // For example, eight lengths of 6 give (7 << 4) | 5 = 0x75.
        runs.push_back(static_cast<uint8_t>((run - 1) << 4 | (lengths[i] - 1)));
        i += run;
    }
    // The count byte holds runs - 1, so only 1 to 256 runs fit.
    if (runs.empty() || runs.size() > 256) throw std::invalid_argument("tree of 1..256 runs expected");
    Bytes out{static_cast<uint8_t>(runs.size() - 1)};
    out.insert(out.end(), runs.begin(), runs.end());
    return out;
}

ImplodeTrees ImplodeTrees::Flat() {
    // These lengths make complete codes: 256 * 2^-8 = 1 and 64 * 2^-6 = 1.
    return ImplodeTrees{std::vector<uint8_t>(256, 8), std::vector<uint8_t>(64, 6), std::vector<uint8_t>(64, 6)};
}

// The application note's code assignment: sort the values by code length
// (stable, so equal lengths stay in value order), then walk that list from its
// end, counting a 16-bit left-aligned code up by 2^(16 - length) per value.
// A code's first stream bit is its most significant bit.
std::vector<ImplodeWriter::Code> ImplodeWriter::MakeCodes(const std::vector<uint8_t> &lengths) {
    std::vector<size_t> order(lengths.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return lengths[a] < lengths[b]; });
    std::vector<Code> codes(lengths.size());
    uint32_t code = 0, increment = 0;
    unsigned last_length = 0;
    // Walks from the longest length down and, within a length, from the highest value down.
    // Example: lengths {1, 2, 2} for values 0, 1, 2 give value 2 the code 00 (code 0), value 1 the
    // code 01 (0x4000 >> 14) and value 0 the code 1 (0x8000 >> 15).
    for (size_t i = order.size(); i-- > 0;) {
        // increment starts at 0, so the first value taken gets code 0.
        code += increment;
        const size_t v = order[i];
        if (lengths[v] != last_length) {
            last_length = lengths[v];
            increment = 1u << (16 - last_length);
        }
        const uint32_t msb_first = (code & 0xFFFF) >> (16 - last_length);
        uint16_t reversed = 0;
        // Bits sends bit 0 first, so the most-significant-first code is mirrored: the 2-bit code
        // 01 is stored as 10.
        for (unsigned k = 0; k < last_length; ++k) reversed = static_cast<uint16_t>(reversed | ((msb_first >> k) & 1) << (last_length - 1 - k));
        codes[v] = Code{reversed, static_cast<uint8_t>(last_length)};
    }
    return codes;
}

ImplodeWriter::ImplodeWriter(bool literal_tree, bool window8k, const ImplodeTrees &trees)
    : literal_tree_(literal_tree), window8k_(window8k), trees_(trees) {
    // The literal lengths are checked only when a literal tree is used, so with no literal tree
    // they may be empty.
    if ((literal_tree && trees.literal.size() != 256) || trees.length.size() != 64 || trees.distance.size() != 64)
        throw std::invalid_argument("implode trees of 256 (literal), 64 and 64 lengths expected");
    if (literal_tree) literal_codes_ = MakeCodes(trees.literal);
    length_codes_ = MakeCodes(trees.length);
    distance_codes_ = MakeCodes(trees.distance);
}

void ImplodeWriter::Bits(uint32_t value, unsigned count) {
    // acc_ holds fewer than 8 pending bits between calls, so a count of up to 32 still fits within
    // 64 bits.
    acc_ |= static_cast<uint64_t>(value & ((1ull << count) - 1)) << acc_bits_;
    acc_bits_ += count;
    while (acc_bits_ >= 8) {
        out_.push_back(static_cast<uint8_t>(acc_));
        acc_ >>= 8;
        acc_bits_ -= 8;
    }
}

void ImplodeWriter::Literal(uint8_t byte) {
    // A 1 bit comes before a literal and a 0 bit before a match.
    Bits(1, 1);
    if (literal_tree_) Put(literal_codes_[byte]);
    else Bits(byte, 8);
}

void ImplodeWriter::Match(unsigned distance, unsigned length) {
    if (distance < 1 || distance > MaxDistance() || length < MinMatch() || length > MaxMatch())
        throw std::invalid_argument("match outside the variant's ranges");
    const unsigned low_bits = window8k_ ? 7 : 6;
    const unsigned d = distance - 1;
    const unsigned l = length - MinMatch();
    Bits(0, 1);
    // distance - 1 is split: the low bits go raw and the rest goes through the distance tree. With
    // the 4 KB window, distance 1000 gives d = 999, raw 999 & 63 = 39, tree code 15.
    Bits(d & ((1u << low_bits) - 1), low_bits);
    Put(distance_codes_[d >> low_bits]);
    // Lengths up to 62 past the minimum have their own code; from there on, code 63 is followed by
    // a byte. With a literal tree, length 100 gives l = 97, code 63 and then the byte 34.
    Put(length_codes_[std::min(l, 63u)]);
    if (l >= 63) Bits(l - 63, 8);
}

// Copies out_ and leaves the writer's state alone, so calling it again gives the same bytes. The
// trees go in the order literal (if any), length, distance.
Bytes ImplodeWriter::Finish() {
    Bytes out;
    if (literal_tree_) {
        Bytes d = DescribeTree(trees_.literal);
        out.insert(out.end(), d.begin(), d.end());
    }
    for (const auto *lengths : {&trees_.length, &trees_.distance}) {
        Bytes d = DescribeTree(*lengths);
        out.insert(out.end(), d.begin(), d.end());
    }
    Bytes bits = out_;
    // The bits above acc_bits_ are zero, so the last partial byte is padded with zero bits.
    if (acc_bits_ > 0) bits.push_back(static_cast<uint8_t>(acc_));
    out.insert(out.end(), bits.begin(), bits.end());
    return out;
}

namespace {

// Huffman code lengths for frequencies that are all at least 1: a complete code.
std::vector<uint8_t> HuffmanLengths(const std::vector<uint64_t> &freq) {
    const size_t n = freq.size();
    // Leaves are 0 to n-1 and merged nodes are numbered from n; there are n - 1 merges.
    std::vector<size_t> parent(2 * n, 0);
    using Node = std::pair<uint64_t, size_t>;
    std::priority_queue<Node, std::vector<Node>, std::greater<Node>> heap;
    for (size_t i = 0; i < n; ++i) heap.push({freq[i], i});
    size_t next = n;
    while (heap.size() > 1) {
        Node a = heap.top();
        heap.pop();
        Node b = heap.top();
        heap.pop();
        parent[a.second] = parent[b.second] = next;
        heap.push({a.first + b.first, next++});
    }
    // The last merged node is the root; a leaf's depth is its code length.
    const size_t root = next - 1;
    std::vector<uint8_t> lengths(n);
    for (size_t i = 0; i < n; ++i) {
        unsigned depth = 0;
        for (size_t p = i; p != root; p = parent[p]) ++depth;
        lengths[i] = static_cast<uint8_t>(std::min(depth, 255u));
    }
    return lengths;
}

// Every value needs a code; lengths above 16 are cured by flattening the
// frequencies until the code fits.
std::vector<uint8_t> FitLengths(std::vector<uint64_t> freq) {
    for (;;) {
        // A zero count is raised to 1, because the tree format gives every value a length from 1
        // to 16.
        for (uint64_t &f : freq) f = std::max<uint64_t>(f, 1);
        std::vector<uint8_t> lengths = HuffmanLengths(freq);
        if (*std::max_element(lengths.begin(), lengths.end()) <= 16) return lengths;
        // Halving while rounding up keeps each count at 1 or more and narrows the gaps between
        // counts, which makes the tree shallower. Once every count reaches 1, the lengths are 8
        // for 256 values and 6 for 64, so the loop ends.
        for (uint64_t &f : freq) f = (f + 1) / 2;
    }
}

struct Token {
    uint16_t length;    // 0 for a literal
    uint16_t distance;
    uint8_t literal;
};

std::vector<Token> FindMatches(const Bytes &in, unsigned min_match, unsigned max_match, unsigned max_distance) {
    constexpr unsigned HASH_BITS = 15;
    constexpr int MAX_CHAIN = 64;
    const size_t n = in.size();
    // head holds the newest position of each 3-byte hash, prev links back to older positions with
    // the same hash, and last_pair holds the newest position of each 2-byte pair.
    std::vector<int64_t> head(1u << HASH_BITS, -1), prev(n, -1), last_pair(1u << 16, -1);
    auto hash3 = [&](size_t p) {
        return ((in[p] << 10) ^ (in[p + 1] << 5) ^ in[p + 2]) & ((1u << HASH_BITS) - 1);
    };
    auto insert = [&](size_t p) {
        // These guards keep the hashes from reading past the end of the input.
        if (p + 3 <= n) {
            unsigned h = hash3(p);
            prev[p] = head[h];
            head[h] = static_cast<int64_t>(p);
        }
        if (p + 2 <= n) last_pair[in[p] << 8 | in[p + 1]] = static_cast<int64_t>(p);
    };

    std::vector<Token> tokens;
    for (size_t pos = 0; pos < n;) {
        // limit keeps in[pos + len] inside the input; cand is always below pos.
        const size_t limit = std::min<size_t>(max_match, n - pos);
        size_t best = 0, best_distance = 0;
        if (pos + 3 <= n) {
            int64_t cand = head[hash3(pos)];
            // The chain grows older, so the search stops at the first candidate beyond the window,
            // or after 64 links.
            for (int chain = 0; cand >= 0 && pos - cand <= max_distance && chain < MAX_CHAIN; ++chain) {
                size_t len = 0;
                while (len < limit && in[cand + len] == in[pos + len]) ++len;
                if (len > best) {
                    best = len;
                    best_distance = pos - cand;
                }
                cand = prev[cand];
            }
        }
        // Length-2 matches come only when the minimum is 2 (no literal tree). The pair's newest
        // position gives the shortest distance.
        if (best < 3 && min_match <= 2 && pos + 2 <= n) {
            int64_t cand = last_pair[in[pos] << 8 | in[pos + 1]];
            if (cand >= 0 && pos - cand <= max_distance) {
                best = 2;
                best_distance = pos - cand;
            }
        }
        if (best >= min_match) {
            tokens.push_back({static_cast<uint16_t>(best), static_cast<uint16_t>(best_distance), 0});
        } else {
            // Otherwise a literal takes one byte; with a literal tree, a 2-byte match also ends up
            // here.
            best = 1;
            tokens.push_back({0, 0, in[pos]});
        }
        // Every position that was consumed is entered, so later matches can start inside this one.
        for (size_t k = 0; k < best; ++k) insert(pos + k);
        pos += best;
    }
    return tokens;
}

}  // namespace

Bytes Implode(const Bytes &input, bool literal_tree, bool window8k) {
    // Built with the flat trees only to read the variant's ranges.
    ImplodeWriter probe(literal_tree, window8k);  // for the variant's ranges
    const unsigned low_bits = window8k ? 7 : 6;
    std::vector<Token> tokens = FindMatches(input, probe.MinMatch(), probe.MaxMatch(), probe.MaxDistance());

    std::vector<uint64_t> lit(256), len(64), dist(64);
    for (const Token &t : tokens) {
        if (t.length == 0) {
            ++lit[t.literal];
        } else {
            // Uses the same mapping as Match, so the counts line up with the codes the writer will
            // use.
            ++len[std::min(t.length - probe.MinMatch(), 63u)];
            ++dist[(t.distance - 1u) >> low_bits];
        }
    }
    ImplodeTrees trees{literal_tree ? FitLengths(lit) : std::vector<uint8_t>(), FitLengths(len), FitLengths(dist)};
    ImplodeWriter w(literal_tree, window8k, trees);
    for (const Token &t : tokens) {
        if (t.length == 0) w.Literal(t.literal);
        else w.Match(t.distance, t.length);
    }
    return w.Finish();
}

ZipEntry ImplodedEntry(const std::string &name, const Bytes &plain, bool literal_tree, bool window8k) {
    ZipEntry e;
    e.name = name;
    e.plain = plain;
    e.stored_data = Implode(plain, literal_tree, window8k);
    e.method = 6;
    e.flags = ImplodeFlags(literal_tree, window8k);
    return e;
}

}  // namespace testkit
