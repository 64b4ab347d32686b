// Imploded entries checked against Info-ZIP: every imploded entry of the real
// archives in the corpus, and the test encoder's archives in all four
// variants. The encoder's archives are first proved by `unzip -t` and
// `unzip -p`, so that encoder and decoder cannot share a misreading.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "implode_encoder.h"
#include "extract_fixture.h"
#include "tools.h"

using namespace testkit;
using extract_fixture::ExtractAt;

namespace {

constexpr const char *kImplodeCorpus[] = {
    "commons-compress__imploding-4Kdict-2trees.zip", "commons-compress__imploding-8Kdict-3trees.zip",
    "commons-compress__lorem-ipsum-implode.zip",     "libarchive__test_read_format_zip_implode.zip",
    "zip2__legacy_implode.zip",                      "sharpcompress__Zip.implode.zip",
};

// Without Info-ZIP (Windows) the entries must still extract, their CRC checked.
TEST(ImplodeCorpus, EveryImplodedEntryMatchesUnzip) {
    if (CorpusFile(kImplodeCorpus[0]).empty()) GTEST_SKIP() << "corpus not available";
    const bool unzip = testkit::HaveTools({"unzip"});
    int checked = 0;
    for (const char *name : kImplodeCorpus) {
        SCOPED_TRACE(name);
        const std::string path = CorpusFile(name);
        ASSERT_FALSE(path.empty());
        const Bytes zip = ReadFile(path);
        // unzip -p writes the entries one after the other, in directory order.
        int status = 0;
        const std::string all = unzip ? testkit::Run("unzip -p " + Quote(path), &status) : std::string();
        ASSERT_EQ(status, 0);
        size_t at = 0;
        for (const auto &e : testkit::CentralDirectory(zip)) {
            const size_t from = at;
            at += e.unpacked;
            if (e.method != 6) continue;
            SCOPED_TRACE(e.name);
            auto got = ExtractAt(zip, e.header_pos);
            EXPECT_EQ(got.result, UZ_OK);
            EXPECT_EQ(got.output.size(), e.unpacked);
            if (unzip) {
                ASSERT_LE(at, all.size());
                EXPECT_TRUE(got.output == Bytes(all.begin() + from, all.begin() + at)) << "differs from unzip -p";
            }
            ++checked;
        }
        if (unzip) {
            EXPECT_EQ(at, all.size());
        }
    }
    EXPECT_EQ(checked, 7);
}

struct Input {
    const char *what;
    Bytes data;
};

// Bytes whose values follow a geometric law: the exact code would need more
// than 16 bits for the rare values, so the encoder must flatten its trees.
Bytes Skewed(size_t n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::geometric_distribution<int> law(0.5);
    Bytes b(n);
    for (auto &v : b) v = static_cast<uint8_t>(std::min(law(rng), 255));
    return b;
}

// A random block repeated: every match reaches back exactly `period` bytes.
Bytes Periodic(size_t n, size_t period, uint64_t seed) {
    Bytes block = RandomBytes(period, seed), b(n);
    for (size_t i = 0; i < n; ++i) b[i] = block[i % period];
    return b;
}

std::vector<Input> Inputs() {
    const uint64_t seed = 0x1A2B3C4D;
    std::printf("inputs made with seed %#llx\n", static_cast<unsigned long long>(seed));
    return {
        {"empty", {}},
        {"one byte", {0x41}},
        {"short text", ToBytes("abcabcabcabc the end")},
        {"text 1.5 MB", TextLike(1500000, seed)},
        {"random 300 KB (compressed size above 200000)", RandomBytes(300000, seed + 1)},
        {"zeros 1 MB (longest matches)", Bytes(1 << 20, 0)},
        {"skewed 200 KB", Skewed(200000, seed + 2)},
        {"period 4096", Periodic(100000, 4096, seed + 3)},
        {"period 8192", Periodic(100000, 8192, seed + 4)},
        {"window crossings 3 x 32768", TextLike(3 * 32768, seed + 5)},
    };
}

struct Variant {
    bool literal_tree, window8k;
};

// Without Info-ZIP (Windows) only torvask's half runs.
TEST(ImplodeEncoder, ArchivesPassInfoZipAndExtractIdentically) {
    const bool unzip = testkit::HaveTools({"unzip"});
    const std::vector<Input> inputs = Inputs();
    for (Variant v : {Variant{false, false}, Variant{false, true}, Variant{true, false}, Variant{true, true}}) {
        for (const Input &in : inputs) {
            SCOPED_TRACE(std::string(in.what) + (v.literal_tree ? ", literal tree" : ", raw literals") +
                         (v.window8k ? ", 8 KB" : ", 4 KB"));
            ZipLayout zip = BuildZip({ImplodedEntry("entry.bin", in.data, v.literal_tree, v.window8k)});
            TempDir dir;
            const std::string archive = dir / "a.zip";
            WriteFile(archive, zip.bytes);
            if (unzip) {
                int status = -1;
                testkit::Run("unzip -tqq " + Quote(archive), &status);
                EXPECT_EQ(status, 0) << "unzip -t refuses the encoder's archive";
                const std::string unzipped = testkit::Run("unzip -p " + Quote(archive), &status);
                EXPECT_EQ(status, 0);
                EXPECT_TRUE(Bytes(unzipped.begin(), unzipped.end()) == in.data) << "unzip -p differs from the input";
            }

            auto got = ExtractAt(zip.bytes, zip.header_pos[0]);
            EXPECT_EQ(got.result, UZ_OK);
            EXPECT_TRUE(got.output == in.data) << "torvask differs from the input";
        }
    }
}

}  // namespace
