// Helpers of the implode test programs: run one entry of an archive through
// the extraction driver, and list an archive's entries from its central
// directory (read here, independently of the library's walk).
#ifndef TORVASK_TESTS_IMPLODE_TESTING_H
#define TORVASK_TESTS_IMPLODE_TESTING_H

#include <cstdint>
#include <string>
#include <vector>

#include "extract/driver.h"
#include "torvask.h"
#include "testkit.h"
#include "tools.h"

namespace implode_testing {

struct Outcome {
    int16_t result = -99;
    testkit::Bytes output;  // what the output file holds (empty when erased)
    bool output_kept = false;
};

// Extracts entries of archives written under short names (long paths are
// refused by the library) in one temporary folder.
class Extractor {
public:
    Outcome At(const testkit::Bytes &zip, uint32_t header_pos, uint16_t notify = 0) {
        const std::string archive = dir_ / "a.zip", out = dir_ / "out.bin";
        testkit::WriteFile(archive, zip);
        Outcome o;
        o.result = torvask::ExtractEntry(archive.c_str(), out.c_str(), header_pos, nullptr, notify);
        o.output_kept = testkit::FileExists(out);
        if (o.output_kept) o.output = testkit::ReadFile(out);
        return o;
    }
    Outcome One(const testkit::ZipEntry &entry, uint16_t notify = 0) {
        testkit::ZipLayout zip = testkit::BuildZip({entry});
        return At(zip.bytes, zip.header_pos[0], notify);
    }

private:
    testkit::TempDir dir_;
};

inline Outcome ExtractAt(const testkit::Bytes &zip, uint32_t header_pos, uint16_t notify = 0) {
    return Extractor().At(zip, header_pos, notify);
}

inline Outcome ExtractOne(const testkit::ZipEntry &entry, uint16_t notify = 0) {
    return Extractor().One(entry, notify);
}

struct ListedEntry {
    std::string name;
    uint16_t flags = 0, method = 0;
    uint32_t crc = 0, packed = 0, unpacked = 0, header_pos = 0;
};

inline uint32_t Le(const testkit::Bytes &b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | b.at(at + i);
    return v;
}

// The central directory's entries, in their order; empty when there is no end record.
inline std::vector<ListedEntry> ListEntries(const testkit::Bytes &zip) {
    std::vector<ListedEntry> out;
    if (zip.size() < 22) return out;
    size_t end = zip.size() - 22;
    while (Le(zip, end, 4) != 0x06054B50u) {
        if (end == 0) return out;
        --end;
    }
    size_t p = Le(zip, end + 16, 4);
    for (uint32_t n = Le(zip, end + 10, 2); n > 0; --n) {
        if (Le(zip, p, 4) != 0x02014B50u) break;
        ListedEntry e;
        e.flags = static_cast<uint16_t>(Le(zip, p + 8, 2));
        e.method = static_cast<uint16_t>(Le(zip, p + 10, 2));
        e.crc = Le(zip, p + 16, 4);
        e.packed = Le(zip, p + 20, 4);
        e.unpacked = Le(zip, p + 24, 4);
        e.header_pos = Le(zip, p + 42, 4);
        const uint32_t name_len = Le(zip, p + 28, 2);
        e.name.assign(zip.begin() + p + 46, zip.begin() + p + 46 + name_len);
        out.push_back(e);
        p += 46 + name_len + Le(zip, p + 30, 2) + Le(zip, p + 32, 2);
    }
    return out;
}

}  // namespace implode_testing

#endif
