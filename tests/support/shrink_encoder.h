// A test-only shrinker (ZIP method 1): makes shrunk data for the decoder's
// tests, the example caller's sample archive and the benchmarks. Not part of
// the library. It keeps the decoder's table in step code by code: a string is
// added one code late (the previous string plus this one's first byte), the
// partial clear frees every code below the free-list head that is no other
// such code's prefix, and freed codes are reused lowest first.
#ifndef TORVASK_TESTS_SHRINK_ENCODER_H
#define TORVASK_TESTS_SHRINK_ENCODER_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "testkit.h"

namespace testkit {

// What an encoding did, for tests that must be sure a path was taken.
struct ShrinkStats {
    size_t codes = 0;           // codes written, escapes and sub-codes not counted
    size_t self_codes = 0;      // codes written while still free (the KwKwK case)
    size_t widenings = 0;       // escape + sub-code 1
    size_t partial_clears = 0;  // escape + sub-code 2
    size_t full_table = 0;      // codes written while the table was full (at 8191 when Info-ZIP safe)
    unsigned code_size = 9;     // width at the end
};

struct ShrinkOptions {
    // Issue a partial clear as soon as the table is full; without it the table
    // stays full and only the strings already in it are used.
    bool clear_when_full = true;
    // Input offsets at which a partial clear is issued as well. A clear that
    // would free the previous code (so that the next string became its own
    // prefix) is put off to the next code boundary.
    std::vector<size_t> clear_at;
    // Keep to streams that Info-ZIP's unzip decodes alike. Its table ends at
    // code 8191 (a string for 8192 is an error there), and its partial clear
    // also counts codes above the free-list head, freed ones included, as
    // children. So: a clear as soon as 8191 is taken, the code before it a
    // literal, and no clear while any code above the head was ever used.
    // Without it the table fills up to 8192 and chosen clears come whenever
    // they are safe for the decoder described above. A table left full
    // (clear_when_full off) is never safe for Info-ZIP.
    bool infozip_safe = true;
    ShrinkStats *stats = nullptr;  // filled when set
};

// The shrunk form of `input`, which must not be empty (the first code of a
// shrunk stream always stands for one byte). Codes start 9 bits wide and are
// widened, up to 13 bits, just before the first code that needs it.
Bytes Shrink(const Bytes &input, const ShrinkOptions &options = {});

// Packs codes least significant bit first, as shrunk data carries them; for
// tests that lay out a stream code by code.
// Codes at random, most of them near the head of the free list, with
// clears, widenings and stray sub-codes: they reach the chains that loop or
// run into free codes far more often than damaged bytes do.
Bytes ShrinkCodeSoup(std::mt19937_64 &rng);

class CodeWriter {
public:
    void Put(uint32_t code, unsigned width);
    size_t BitCount() const { return bits_; }
    Bytes Finish() const;  // the last byte padded with zero bits

private:
    Bytes out_;
    uint32_t hold_ = 0;
    unsigned held_ = 0;
    size_t bits_ = 0;
};

}  // namespace testkit

#endif
