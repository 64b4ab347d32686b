// Any bytes as an archive and any header position: UNZIPFILE answers with a
// result code, leaves no output after a failure, and touches no other file of
// the folder (the archive itself and a bystander stay as they were).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <string>

#include "extract/driver.h"
#include "extract_fixture.h"

namespace {

using testkit::Bytes;

// A damaged copy of a valid archive: a few bytes changed, most of them in the
// first entry's local header, sometimes the archive cut short.
Bytes Damage(Bytes b, std::mt19937_64 &rng) {
    const int changes = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < changes && !b.empty(); ++i) {
        size_t at = rng() % 2 ? rng() % std::min<size_t>(b.size(), 30) : rng() % b.size();
        b[at] = static_cast<uint8_t>(rng());
    }
    if (rng() % 4 == 0) b.resize(rng() % (b.size() + 1));
    return b;
}

TEST(BadInput, AnyBytesAnyPosition) {
    const uint64_t seed = std::random_device{}();
    std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
    std::mt19937_64 rng(seed);

    testkit::TempDir dir;
    const std::string archive = dir / "a.zip", output = dir / "out.bin", bystander = dir / "keep.txt";
    const Bytes kept = testkit::ToBytes("not to be touched");
    testkit::WriteFile(bystander, kept);

    std::vector<testkit::ZipEntry> entries;
    entries.push_back(extract_fixture::StoredOf(100, 31, "x"));
    entries.push_back(extract_fixture::StoredOf(40000, 32, "y/z"));
    entries.push_back(extract_fixture::StoredOf(0, 33, "e"));
    const testkit::ZipLayout valid = testkit::BuildZip(entries);

#ifdef _WIN32
    const int rounds = 150;  // file calls cost more under Wine
#else
    const int rounds = 400;
#endif
    for (int round = 0; round < rounds; ++round) {
        Bytes bytes;
        uint32_t pos;
        switch (round % 3) {
            case 0:  // a damaged archive, a header position from its directory
                bytes = Damage(valid.bytes, rng);
                pos = valid.header_pos[rng() % valid.header_pos.size()];
                break;
            case 1:  // a valid archive, any header position
                bytes = valid.bytes;
                pos = rng() % 2 ? static_cast<uint32_t>(rng() % (bytes.size() + 64)) : static_cast<uint32_t>(rng());
                break;
            default:  // noise, sometimes behind a local-header signature
                bytes = testkit::RandomBytes(rng() % 300, rng());
                if (bytes.size() >= 4 && rng() % 2) std::copy_n("PK\3\4", 4, bytes.begin());
                pos = static_cast<uint32_t>(rng() % 8);
                break;
        }
        testkit::WriteFile(archive, bytes);
        if (rng() % 2) testkit::WriteFile(output, kept);

        const int result = UNZIPFILE(archive.c_str(), output.c_str(), pos, nullptr, 0);
        SCOPED_TRACE(testing::Message() << "round " << round << " position " << pos << " result " << result);
        ASSERT_GE(result, UZ_OK);
        ASSERT_LE(result, UZ_ENCRYPTED);
        ASSERT_EQ(torvask::ExtractBusy.load(), 0u);
        ASSERT_EQ(testkit::ReadFile(archive), bytes);
        ASSERT_EQ(testkit::ReadFile(bystander), kept);

        // Only the three names, the output when it was kept or written.
        std::set<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(dir.path()))
            names.insert(e.path().filename().string());
        names.erase("a.zip");
        names.erase("keep.txt");
        if (result != UZ_OK && names.count("out.bin")) {
            // Refused before the output step: a file of that name stays as it was.
            ASSERT_EQ(testkit::ReadFile(output), kept);
        }
        names.erase("out.bin");
        ASSERT_TRUE(names.empty()) << *names.begin();
        std::remove(output.c_str());
    }
}

}  // namespace
