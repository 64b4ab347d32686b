// make_sample: writes examples/sample.zip, the archive that scripts/demo shows
// the example caller at work on. Every method the library extracts stands in
// it (stored, shrunk, imploded in two variants, deflated) beside a directory
// entry, laid out as a DOS archiver would: host system 0 and DOS attributes.
// Shrunk and imploded data come from the project's test encoders, deflated
// data from zlib.
//
//   make_sample OUTPUT.zip
#include <zlib.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "implode_encoder.h"
#include "shrink_encoder.h"
#include "testkit.h"

namespace {

using testkit::Bytes;

constexpr uint32_t SAMPLE_TIME = 0x5D8C53C0u;  // 2026-12-12 10:30:00, DOS date high, time low
constexpr uint32_t ATTR_DIRECTORY = 0x10, ATTR_ARCHIVE = 0x20;

const char README[] =
    "torvask sample archive\r\n"
    "======================\r\n"
    "\r\n"
    "This archive holds one entry of every compression method that torvask\r\n"
    "extracts, and a directory entry:\r\n"
    "\r\n"
    "  docs\\             directory\r\n"
    "  docs\\readme.txt   stored (method 0): this text\r\n"
    "  docs\\history.txt  shrunk (method 1)\r\n"
    "  data\\table.csv    imploded (method 6), 8 KB window, literal tree\r\n"
    "  data\\cells.bin    imploded (method 6), 4 KB window, no literal tree\r\n"
    "  report.txt        deflated (method 8)\r\n"
    "\r\n"
    "Try:  torvask-demo list sample.zip\r\n"
    "      torvask-demo extract sample.zip out\r\n";

// Raw deflate (no zlib header), as ZIP method 8 stores it.
Bytes Deflate(const Bytes &plain) {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    Bytes out(deflateBound(&z, static_cast<uLong>(plain.size())));
    z.next_in = const_cast<Bytef *>(plain.data());
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return rc == Z_STREAM_END ? out : Bytes{};
}

// A table with some repetition, the kind of text implode was made for.
Bytes Table() {
    std::string s = "n,square,cube\r\n";
    for (unsigned long n = 1; n <= 1500; ++n)
        s += std::to_string(n) + "," + std::to_string(n * n) + "," + std::to_string(n * n * n) + "\r\n";
    return testkit::ToBytes(s);
}

// Rows of the rule-30 cellular automaton, one byte per cell: binary data with
// both runs and noise.
Bytes Cells() {
    const size_t width = 96, rows = 96;
    Bytes row(width, 0), out;
    row[width / 2] = 1;
    for (size_t r = 0; r < rows; ++r) {
        for (uint8_t c : row) out.push_back(c ? 0xDB : 0x20);
        Bytes next(width, 0);
        for (size_t i = 0; i < width; ++i) {
            unsigned left = i > 0 ? row[i - 1] : 0, right = i + 1 < width ? row[i + 1] : 0;
            unsigned pattern = left << 2 | row[i] << 1 | right;
            next[i] = static_cast<uint8_t>((30u >> pattern) & 1);
        }
        row = next;
    }
    return out;
}

testkit::ZipEntry AsDos(testkit::ZipEntry e, uint32_t attributes) {
    e.host = 0;
    e.external_attributes = attributes;
    e.dos_time = SAMPLE_TIME;
    return e;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample OUTPUT.zip\n");
        return 2;
    }
    const Bytes history = testkit::TextLike(20000, 1116);
    const Bytes report = testkit::TextLike(120000, 1107);

    testkit::ZipEntry shrunk;
    shrunk.name = "docs/history.txt";
    shrunk.method = 1;
    shrunk.plain = history;
    shrunk.stored_data = testkit::Shrink(history);

    testkit::ZipEntry deflated;
    deflated.name = "report.txt";
    deflated.method = 8;
    deflated.plain = report;
    deflated.stored_data = Deflate(report);
    if (deflated.stored_data.empty()) {
        std::fprintf(stderr, "make_sample: zlib failed\n");
        return 1;
    }

    const std::vector<testkit::ZipEntry> entries = {
        AsDos(testkit::Stored("docs/", {}), ATTR_DIRECTORY),
        AsDos(testkit::Stored("docs/readme.txt", testkit::ToBytes(README)), ATTR_ARCHIVE),
        AsDos(shrunk, ATTR_ARCHIVE),
        AsDos(testkit::ImplodedEntry("data/table.csv", Table(), true, true), ATTR_ARCHIVE),
        AsDos(testkit::ImplodedEntry("data/cells.bin", Cells(), false, false), ATTR_ARCHIVE),
        AsDos(deflated, ATTR_ARCHIVE),
    };
    try {
        testkit::WriteFile(argv[1], testkit::BuildZip(entries).bytes);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "make_sample: %s\n", e.what());
        return 1;
    }
    return 0;
}
