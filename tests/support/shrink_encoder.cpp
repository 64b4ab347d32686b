// The test-only shrinker. Strings are found by a child map keyed by (prefix
// code, next byte); the free codes are kept as flags, and the next free code
// is the lowest free one, which is the order in which the decoder's free list
// hands them out.
#include "shrink_encoder.h"

#include <algorithm>

namespace testkit {

void CodeWriter::Put(uint32_t code, unsigned width) {
    hold_ |= (code & ((1u << width) - 1)) << held_;
    held_ += width;
    bits_ += width;
    while (held_ >= 8) {
        out_.push_back(static_cast<uint8_t>(hold_));
        hold_ >>= 8;
        held_ -= 8;
    }
}

Bytes CodeWriter::Finish() const {
    Bytes out = out_;
    if (held_ > 0) out.push_back(static_cast<uint8_t>(hold_));
    return out;
}

namespace {

constexpr int kEscape = 256;
constexpr int kFirstCode = 257;
constexpr int kLastCode = 8192;  // gets a string, but 13 bits cannot carry it
constexpr int kTableFull = 8193;
constexpr int kFree = -1;

class Shrinker {
public:
    explicit Shrinker(const ShrinkOptions &options)
        : options_(options), parent_(kTableFull, kFree), char_(kTableFull, 0),
          child_(static_cast<size_t>(kTableFull) * 256, 0) {}

    Bytes Run(const Bytes &in) {
        std::vector<size_t> clear_at = options_.clear_at;
        std::sort(clear_at.begin(), clear_at.end());
        size_t next_clear = 0;
        bool clear_due = false;

        // The first code is a plain byte and adds no string.
        Emit(in[0]);
        int prev = in[0];
        for (size_t pos = 1; pos < in.size();) {
            while (next_clear < clear_at.size() && clear_at[next_clear] <= pos) {
                clear_due = true;
                ++next_clear;
            }
            const bool full = next_free_ > FullAt();
            if ((clear_due || (full && options_.clear_when_full)) && ClearAllowed(prev)) {
                Escape(2);
                PartialClear();
                ++stats_.partial_clears;
                clear_due = false;
            }

            // The string the decoder adds when it reads the coming code.
            int added = -1;  // none: the table is full
            if (next_free_ <= kLastCode) {
                added = next_free_;
                parent_[added] = static_cast<int16_t>(prev);
                char_[added] = in[pos];
                child_[Key(prev, in[pos])] = static_cast<uint16_t>(added);
                next_free_ = LowestFree(added + 1);
                highest_used_ = std::max(highest_used_, added);
            }
            if (next_free_ > FullAt()) ++stats_.full_table;

            // Longest string in the table (code 8192 cannot be written).
            int code = in[pos];
            size_t len = 1;
            // The table is full for Info-ZIP now and the next code is a clear,
            // which must not free this code: a literal is never freed.
            const bool literal_only = options_.infozip_safe && options_.clear_when_full && next_free_ > FullAt();
            while (!literal_only && pos + len < in.size()) {
                // The decoder learns the code just added only after this code,
                // so nothing may be read through it (a key left from its
                // earlier life, when a clear freed it, can point onward).
                if (code == added) break;
                int longer = child_[Key(code, in[pos + len])];
                if (longer == 0 || longer == kLastCode) break;
                code = longer;
                ++len;
            }
            if (code == added) ++stats_.self_codes;
            while (code >= (1 << width_)) {
                Escape(1);
                ++width_;
                ++stats_.widenings;
            }
            Emit(code);
            prev = code;
            pos += len;
        }
        stats_.code_size = width_;
        if (options_.stats) *options_.stats = stats_;
        return out_.Finish();
    }

private:
    static size_t Key(int prefix, uint8_t byte) { return static_cast<size_t>(prefix) * 256 + byte; }

    void Emit(int code) {
        out_.Put(static_cast<uint32_t>(code), width_);
        ++stats_.codes;
    }

    void Escape(int sub_code) {
        out_.Put(kEscape, width_);
        out_.Put(static_cast<uint32_t>(sub_code), width_);
    }

    int LowestFree(int from) const {
        int c = from;
        while (c <= kLastCode && parent_[c] != kFree) ++c;
        return c;
    }

    // The last code that gets a string before the table counts as full.
    int FullAt() const { return options_.infozip_safe ? kLastCode - 1 : kLastCode; }

    // A clear must not free `prev`: the decoder would then add the next string
    // under a code whose prefix is freed, possibly itself.
    bool ClearAllowed(int prev) const {
        if (options_.infozip_safe && highest_used_ >= next_free_) return false;
        if (prev < kFirstCode || prev >= next_free_) return true;
        for (int c = kFirstCode; c < next_free_; ++c)
            if (parent_[c] == prev) return true;
        return false;
    }

    // Only codes below the free-list head take part, as children and as
    // candidates; codes in use above it are left alone.
    void PartialClear() {
        const int last = next_free_ - 1;
        std::vector<bool> is_prefix(kTableFull, false);
        for (int c = kFirstCode; c <= last; ++c)
            if (parent_[c] >= kFirstCode) is_prefix[parent_[c]] = true;
        for (int c = kFirstCode; c <= last; ++c) {
            if (is_prefix[c]) continue;
            uint16_t &slot = child_[Key(parent_[c], char_[c])];
            if (slot == c) slot = 0;
            parent_[c] = kFree;
        }
        next_free_ = LowestFree(kFirstCode);
    }

    const ShrinkOptions &options_;
    std::vector<int16_t> parent_;  // prefix of each table code, kFree when free
    std::vector<uint8_t> char_;    // last byte of each table code's string
    std::vector<uint16_t> child_;  // (prefix, byte) -> code, 0 for none
    int next_free_ = kFirstCode;
    int highest_used_ = 0;         // highest code that ever got a string
    unsigned width_ = 9;
    CodeWriter out_;
    ShrinkStats stats_;
};

}  // namespace

Bytes Shrink(const Bytes &input, const ShrinkOptions &options) {
    if (input.empty()) return {};
    return Shrinker(options).Run(input);
}

Bytes ShrinkCodeSoup(std::mt19937_64 &rng) {
    CodeWriter w;
    unsigned width = 9;
    uint32_t head = 257;  // where the free list's head would be without clears
    for (int i = 1 + rng() % 3000; i > 0; --i, ++head) {
        const int pick = static_cast<int>(rng() % 100);
        if (pick < 40) {
            w.Put(rng() % 256, width);
        } else if (pick < 75) {
            w.Put(std::min<uint32_t>(8191, std::max<uint32_t>(257, head - 50) + rng() % 60), width);
        } else if (pick < 80) {
            w.Put(kEscape, width);
            w.Put(2, width);
        } else if (pick < 83 && width < 13) {
            w.Put(kEscape, width);
            w.Put(1, width++);
        } else if (pick < 84) {
            w.Put(kEscape, width);
            w.Put(rng() % 8, width);
        } else {
            w.Put(static_cast<uint32_t>(rng()), width);
        }
    }
    return w.Finish();
}

}  // namespace testkit
