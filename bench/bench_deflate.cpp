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
#include "torvask.h"

namespace {

using bench::Bytes;
using bench::MixedData;
using bench::RawDeflate;


void Put16(Bytes &b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes &b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// The fields that the local and the central header share, from "version
// needed" to the name length.
void PutEntryFields(Bytes &z, uint32_t crc, uint32_t packed, uint32_t size, uint32_t name_length) {
    Put16(z, 20);  // version needed
    Put16(z, 0);   // flags
    Put16(z, 8);   // deflated
    Put32(z, 0x5B8E6D2Bu);
    Put32(z, crc);
    Put32(z, packed);
    Put32(z, size);
    Put16(z, name_length);
}

// Local header, data, central directory and end record of one deflated entry.
Bytes OneEntryZip(const Bytes &raw, uint32_t crc, uint32_t size) {
    const std::string name = "data.bin";
    const uint32_t packed = static_cast<uint32_t>(raw.size()), name_length = static_cast<uint32_t>(name.size());
    Bytes z;
    Put32(z, 0x04034B50u);
    PutEntryFields(z, crc, packed, size, name_length);
    Put16(z, 0);  // extra length
    z.insert(z.end(), name.begin(), name.end());
    z.insert(z.end(), raw.begin(), raw.end());
    const uint32_t dir = static_cast<uint32_t>(z.size());
    Put32(z, 0x02014B50u);
    Put16(z, 0x0314);  // made by Unix 2.0
    PutEntryFields(z, crc, packed, size, name_length);
    for (int i = 0; i < 4; ++i) Put16(z, 0);  // extra, comment, disk, internal attributes
    Put32(z, 0);                               // external attributes
    Put32(z, 0);                               // local header offset
    z.insert(z.end(), name.begin(), name.end());
    const uint32_t dir_size = static_cast<uint32_t>(z.size()) - dir;
    Put32(z, 0x06054B50u);
    Put32(z, 0);  // disk numbers
    Put16(z, 1);
    Put16(z, 1);
    Put32(z, dir_size);
    Put32(z, dir);
    Put16(z, 0);  // comment length
    return z;
}

void WriteFile(const std::string &path, const Bytes &data) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(data.data(), 1, data.size(), f) != data.size()) std::abort();
    std::fclose(f);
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
    WriteFile(archive, OneEntryZip(raw, crc, static_cast<uint32_t>(data.size())));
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
