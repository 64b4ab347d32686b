// Helpers of the implode test programs: run one entry of an archive through
// the extraction driver.
#ifndef TORVASK_TESTS_IMPLODE_TESTING_H
#define TORVASK_TESTS_IMPLODE_TESTING_H

#include <cstdint>
#include <string>

#include "extract/driver.h"
#include "torvask.h"
#include "testkit.h"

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

}  // namespace implode_testing

#endif
