// Any bytes as imploded data end with a result code from 0 to 5: never a
// crash, an endless loop or a leak. A bounded run of random and damaged
// streams; the sanitizer build checks every access on the way.
// TORVASK_SEED=<n> replays another run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "implode_encoder.h"
#include "extract_fixture.h"
#include "live_allocations.h"
#include "torvask.h"

using namespace testkit;

namespace {

uint64_t Seed() {
    const char *s = std::getenv("TORVASK_SEED");
    const uint64_t seed = s != nullptr ? std::strtoull(s, nullptr, 0) : 0x1D0D1E5ull;
    std::printf("seed %#llx (TORVASK_SEED)\n", static_cast<unsigned long long>(seed));
    return seed;
}

struct Base {
    uint16_t flags;
    Bytes plain, data;
};

TEST(ImplodeDamage, RandomAndDamagedStreamsGiveAResultCode) {
    const uint64_t seed = Seed();
    std::mt19937_64 rng(seed);
    auto below = [&](size_t n) { return static_cast<size_t>(rng() % n); };

    std::vector<Base> bases;
    for (bool lit : {false, true}) {
        for (bool w8k : {false, true}) {
            for (const Bytes &plain : {TextLike(30000, seed), RandomBytes(4000, seed + 1)})
                bases.push_back({ImplodeFlags(lit, w8k), plain, Implode(plain, lit, w8k)});
        }
    }

    // The first extraction of a program sets up the platform's lasting state
    // (message queue); leave that out of the count.
    extract_fixture::Extractor extractor;
    ASSERT_EQ(extractor.Alone(ImplodedEntry("warm.bin", {1, 2, 3}, false, false)).result, UZ_OK);

    int by_result[6] = {};
    for (int round = 0; round < 600; ++round) {
        const Base &base = bases[below(bases.size())];
        ZipEntry e;
        e.name = "entry.bin";
        e.method = 6;
        e.flags = base.flags;
        e.plain = base.plain;
        Bytes &d = e.stored_data;
        d = base.data;
        const size_t how = below(6);
        switch (how) {
            case 0:  // nothing but noise
                d = RandomBytes(below(3000), rng());
                e.flags = static_cast<uint16_t>(below(8) << 1);
                break;
            case 1:  // a few flipped bits
                for (size_t n = 1 + below(8); n > 0; --n) d[below(d.size())] ^= static_cast<uint8_t>(1u << below(8));
                break;
            case 2:  // cut short
                d.resize(below(d.size()));
                break;
            case 3: {  // valid start, noise after
                const size_t keep = below(std::min<size_t>(d.size(), 600));
                Bytes noise = RandomBytes(below(4000), rng());
                d.resize(keep);
                d.insert(d.end(), noise.begin(), noise.end());
                break;
            }
            case 4:  // another variant's flags
                e.flags = static_cast<uint16_t>(e.flags ^ ((1 + below(3)) << 1));
                break;
            default: {  // a stretch overwritten
                const size_t at = below(d.size()), n = std::min(d.size() - at, 1 + below(64));
                Bytes noise = RandomBytes(n, rng());
                std::copy(noise.begin(), noise.end(), d.begin() + static_cast<std::ptrdiff_t>(at));
            }
        }
        if (below(4) == 0) {  // sizes that disagree with the data
            e.set_sizes = true;
            e.packed_size = static_cast<uint32_t>(below(d.size() + 100));
            const uint32_t sizes[] = {0, 1, static_cast<uint32_t>(below(200000)), 0x7FFFFFFF, 0x80000000u};
            e.unpacked_size = sizes[below(5)];
        }

        const long before = live_allocations::live.load();
        const int16_t result = extractor.Alone(e).result;
        ASSERT_GE(result, 0) << "round " << round << ", kind " << how;
        ASSERT_LE(result, 5) << "round " << round << ", kind " << how;
        ASSERT_EQ(live_allocations::live.load(), before) << "round " << round << ", kind " << how;
        ++by_result[result];
    }
    std::printf("results 0..5: %d %d %d %d %d %d\n", by_result[0], by_result[1], by_result[2], by_result[3],
                by_result[4], by_result[5]);
}

}  // namespace
