// Shared pieces of the fuzz targets: a private scratch folder for the archives
// they write, little-endian writers, a check that no file was left open, and
// the failure report that stops the fuzzer.
#ifndef TORVASK_FUZZ_FUZZKIT_H
#define TORVASK_FUZZ_FUZZKIT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzkit {

using Bytes = std::vector<uint8_t>;

// A fresh folder for this process, made on first use and removed at exit.
// It lives on a memory file system when there is one, and its names stay far
// below the 79 characters that the library takes.
const std::string &ScratchDir();
std::string ScratchPath(const char *name);

void WriteWhole(const std::string &path, const uint8_t *data, size_t size);
inline void WriteWhole(const std::string &path, const Bytes &data) { WriteWhole(path, data.data(), data.size()); }
bool ReadWhole(const std::string &path, Bytes *out);  // false when it cannot be read
bool Exists(const std::string &path);
// Removes a file or an empty folder; absent is fine.
void RemovePath(const std::string &path);

void Put16(Bytes &out, uint16_t v);
void Put32(Bytes &out, uint32_t v);
inline uint16_t Get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t Get32(const uint8_t *p) { return Get16(p) | static_cast<uint32_t>(Get16(p + 2)) << 16; }

// LeakSanitizer sees memory but not descriptors: no descriptor may still
// refer to a file in the scratch folder when a call has returned.
void CheckNoFileLeftOpen();

// Reports a broken rule and aborts, so that libFuzzer keeps the input.
[[noreturn]] void Fail(const char *what);
inline void Check(bool ok, const char *what) {
    if (!ok) Fail(what);
}

}  // namespace fuzzkit

#endif
