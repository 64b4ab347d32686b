// Data that the benchmarks share: the same mixed text and binary for the
// in-process comparison and for the archives that scripts/bench times.
#ifndef TORVASK_BENCH_COMMON_H
#define TORVASK_BENCH_COMMON_H

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace bench {

using Bytes = std::vector<uint8_t>;

// Alternating stretches of word text and structured binary.
inline Bytes MixedData(size_t size) {
    static const char *words[] = {"claim ", "patient ", "insurance ", "form ", "the ", "of ", "provider ", "date ",
                                  "amount ", "code ", "\n", "and ", "service ", "1500 ", "total ", "a "};
    std::mt19937_64 rng(1500);
    Bytes out;
    out.reserve(size);
    while (out.size() < size) {
        const size_t stretch = 4096 + rng() % 65536;
        if (rng() % 2 == 0) {
            const size_t end = std::min(size, out.size() + stretch);
            while (out.size() < end) {
                const char *w = words[rng() % 16];
                for (const char *p = w; *p && out.size() < end; ++p) out.push_back(static_cast<uint8_t>(*p));
            }
        } else {
            for (size_t i = 0; i < stretch && out.size() < size; ++i) {
                const uint64_t r = rng();
                switch ((i / 256) % 4) {
                    case 0: out.push_back(static_cast<uint8_t>(i >> 3)); break;  // counters
                    case 1: out.push_back(static_cast<uint8_t>(r & 0x0F)); break;  // small values
                    case 2: out.push_back(static_cast<uint8_t>(r)); break;       // noise
                    default: out.push_back(i % 16 < 12 ? 0 : static_cast<uint8_t>(r)); break;  // sparse
                }
            }
        }
    }
    return out;
}

// Raw deflate (no zlib header) at zlib's level 6, as ZIP method 8 stores it.
inline Bytes RawDeflate(const Bytes &in) {
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
    Bytes out(deflateBound(&z, in.size()));
    z.next_in = const_cast<Bytes::value_type *>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace bench

#endif
