// Extraction speed of a large deflated entry: UNZIPFILE against zlib's
// inflate on the same raw stream, both writing the same bytes to a file and
// computing their CRC-32. Makes 64 MB of mixed text and binary, deflates it
// with zlib (level 6, raw), writes a one-entry archive, then times the sides
// in turn, five runs each, and prints the medians and their ratio.
//
//   cmake -S . -B build-bench -G Ninja -DTORVASK_BENCH=ON
//   cmake --build build-bench --target bench_deflate && build-bench/bench/bench_deflate [MB]
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench_common.h"
#include "testkit.h"
#include "torvask.h"

namespace {

using bench::Bytes;
using bench::MixedData;
using bench::RawDeflate;
// One deflated entry whose CRC and sizes are given, so that the writer need
// not take the CRC of the whole plain data again.
Bytes OneEntryZip(const Bytes &raw, uint32_t crc, uint32_t size) {
    testkit::ZipEntry e;
    e.name = "data.bin";
    e.method = 8;
    e.stored_data = raw;
    e.set_crc = true;
    e.crc = crc;
    e.set_sizes = true;
    e.packed_size = static_cast<uint32_t>(raw.size());
    e.unpacked_size = size;
    return testkit::BuildZip({e}).bytes;
}

// zlib's side: inflate in 32 KB output pieces, CRC each piece and write it.
uint32_t ZlibExtract(const Bytes &raw, const std::string &out_path) {
    FILE *out = std::fopen(out_path.c_str(), "wb");
    if (out == nullptr) std::abort();
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) std::abort();
    z.next_in = const_cast<Bytes::value_type *>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    unsigned char buf[32768];
    uLong crc = crc32(0L, Z_NULL, 0);
    int rc;
    do {
        z.next_out = buf;
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) std::abort();
        const size_t n = sizeof buf - z.avail_out;
        crc = crc32(crc, buf, static_cast<uInt>(n));
        if (std::fwrite(buf, 1, n, out) != n) std::abort();
    } while (rc != Z_STREAM_END);
    inflateEnd(&z);
    std::fclose(out);
    return static_cast<uint32_t>(crc);
}

template <class F>
double Seconds(F run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> t) {
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    char dir_template[] = "/tmp/tvbench.XXXXXX";
    if (mkdtemp(dir_template) == nullptr) return 1;
    const std::string dir = dir_template;
    const std::string archive = dir + "/a.zip", ours = dir + "/ours.bin", theirs = dir + "/zlib.bin";

    const Bytes data = MixedData(megabytes << 20);
    const uint32_t crc = static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), data.data(), static_cast<uInt>(data.size())));
    const Bytes raw = RawDeflate(data);
    testkit::WriteFile(archive, OneEntryZip(raw, crc, static_cast<uint32_t>(data.size())));
    std::printf("data %zu bytes, deflated %zu bytes (zlib level 6)\n", data.size(), raw.size());

    // The two sides take turns, so that a shared machine's load falls on both alike.
    int result = 0;
    uint32_t zcrc = 0;
    std::vector<double> ours_runs, zlib_runs;
    for (int i = 0; i < 5; ++i) {
        ours_runs.push_back(Seconds([&] { result |= UNZIPFILE(archive.c_str(), ours.c_str(), 0, nullptr, 0); }));
        zlib_runs.push_back(Seconds([&] { zcrc = ZlibExtract(raw, theirs); }));
    }
    const double t_ours = Median(ours_runs), t_zlib = Median(zlib_runs);
    if (result != UZ_OK || zcrc != crc) {
        std::printf("extraction failed: UNZIPFILE %d, zlib CRC %08x vs %08x\n", result, zcrc, crc);
        return 1;
    }
    const double mb = static_cast<double>(data.size()) / (1 << 20);
    std::printf("UNZIPFILE  %.3f s  %.1f MB/s\n", t_ours, mb / t_ours);
    std::printf("zlib       %.3f s  %.1f MB/s\n", t_zlib, mb / t_zlib);
    std::printf("ratio      %.2f (UNZIPFILE time / zlib time, median of 5)\n", t_ours / t_zlib);
    std::remove(archive.c_str());
    std::remove(ours.c_str());
    std::remove(theirs.c_str());
    rmdir(dir.c_str());
    return 0;
}
