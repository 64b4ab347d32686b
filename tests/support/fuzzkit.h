// Shared pieces of the fuzz targets (POSIX only): a private scratch folder for
// the archives they write, a check that no file was left open, and the
// failure report that stops the fuzzer. Files are written and read, and
// fields laid out, with the test kit's helpers.
#ifndef TORVASK_TESTS_FUZZKIT_H
#define TORVASK_TESTS_FUZZKIT_H

#include <string>

#include "testkit.h"

namespace fuzzkit {

using testkit::Bytes;

// A fresh folder for this process, made on first use and removed at exit.
// It lives on a memory file system when there is one, and its names stay far
// below the 79 characters that the library takes.
const std::string &ScratchDir();
std::string ScratchPath(const char *name);

// Removes a file or an empty folder; absent is fine.
void RemovePath(const std::string &path);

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
