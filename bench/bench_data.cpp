// Writes the archives that scripts/bench times, into the folder given:
//   deflate.zip  100 MB of mixed data, deflated by zlib (level 6)
//   stored.zip   the same 100 MB stored
//   shrink.zip   20 MB shrunk by the test shrinker
//   implode.zip  20 MB imploded by the test imploder (8 KB window, literal tree)
//   walk.zip     20000 small stored entries, for the directory walk
// Each archive holds one entry at offset 0 unless said otherwise.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_common.h"
#include "implode_encoder.h"
#include "shrink_encoder.h"
#include "testkit.h"

namespace {

using bench::Bytes;
using bench::RawDeflate;


testkit::ZipEntry Entry(const std::string &name, uint16_t method, const Bytes &plain, Bytes data) {
    testkit::ZipEntry e;
    e.name = name;
    e.method = method;
    e.plain = plain;
    e.stored_data = std::move(data);
    return e;
}

void Write(const std::string &path, const std::vector<testkit::ZipEntry> &entries) {
    testkit::WriteFile(path, testkit::BuildZip(entries).bytes);
    std::printf("wrote %s\n", path.c_str());
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_data DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    const Bytes big = bench::MixedData(size_t{100} << 20);
    Write(dir + "/deflate.zip", {Entry("data.bin", 8, big, RawDeflate(big))});
    Write(dir + "/stored.zip", {Entry("data.bin", 0, big, big)});
    const Bytes mid = bench::MixedData(size_t{20} << 20);
    Write(dir + "/shrink.zip", {Entry("data.bin", 1, mid, testkit::Shrink(mid))});
    Write(dir + "/implode.zip", {testkit::ImplodedEntry("data.bin", mid, true, true)});
    std::vector<testkit::ZipEntry> many;
    for (int i = 0; i < 20000; ++i) {
        char name[40];
        std::snprintf(name, sizeof name, "dir%02d/file%05d.txt", i % 50, i);
        many.push_back(testkit::Stored(name, testkit::ToBytes(name)));
    }
    Write(dir + "/walk.zip", many);
    return 0;
}
