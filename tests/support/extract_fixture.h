// Helpers shared by the extraction tests: an archive written into a temporary
// folder, UNZIPFILE called on it, and the facts about the output that the
// tests check (its bytes, whether it is there, its modification time).
#ifndef TORVASK_TESTS_EXTRACT_FIXTURE_H
#define TORVASK_TESTS_EXTRACT_FIXTURE_H

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "stream/context.h"
#include "stream/files.h"
#include "stream/progress.h"
#include "stream/reader.h"
#include "testkit.h"
#include "torvask.h"

namespace extract_fixture {

using testkit::Bytes;

// One folder with an archive in it and room for outputs.
struct Scene {
    testkit::TempDir dir;
    std::string archive = dir / "a.zip";
    std::string output = dir / "out.bin";

    void Write(const testkit::ZipLayout &zip) const { testkit::WriteFile(archive, zip.bytes); }
    void Write(const Bytes &bytes) const { testkit::WriteFile(archive, bytes); }

    int Extract(uint32_t header_pos, void *window = nullptr, uint16_t notify = 0) const {
        return UNZIPFILE(archive.c_str(), output.c_str(), header_pos, window, notify);
    }
    int ExtractTo(const std::string &out, uint32_t header_pos, void *window = nullptr, uint16_t notify = 0) const {
        return UNZIPFILE(archive.c_str(), out.c_str(), header_pos, window, notify);
    }
};

// What one extraction gave: its code, and what the output file held when one
// was left behind.
struct Outcome {
    int16_t result = -99;
    bool kept = false;
    Bytes output;
};

// Extracts the entry at `header_pos` of `archive` to `output` through
// UNZIPFILE and reports what it gave; the output is removed again, so that the
// next call starts without one.
inline Outcome Extract(const std::string &archive, const std::string &output, uint32_t header_pos,
                       void *window = nullptr, uint16_t notify = 0) {
    Outcome o;
    o.result = UNZIPFILE(archive.c_str(), output.c_str(), header_pos, window, notify);
    o.kept = testkit::FileExists(output);
    if (o.kept) o.output = testkit::ReadFile(output);
    std::remove(output.c_str());
    return o;
}

// Extractions of archives written into one temporary folder, under short
// names (the library refuses names longer than 79 characters).
class Extractor {
public:
    Outcome At(const Bytes &zip, uint32_t header_pos, void *window = nullptr, uint16_t notify = 0) const {
        const std::string archive = dir_ / "a.zip";
        testkit::WriteFile(archive, zip);
        return Extract(archive, dir_ / "out.bin", header_pos, window, notify);
    }
    // The entry as the only one of an archive.
    Outcome Alone(const testkit::ZipEntry &entry, void *window = nullptr, uint16_t notify = 0) const {
        const testkit::ZipLayout zip = testkit::BuildZip({entry});
        return At(zip.bytes, zip.header_pos[0], window, notify);
    }

private:
    testkit::TempDir dir_;
};

inline Outcome ExtractAt(const Bytes &zip, uint32_t header_pos, void *window = nullptr, uint16_t notify = 0) {
    return Extractor().At(zip, header_pos, window, notify);
}

inline Outcome ExtractAlone(const testkit::ZipEntry &entry, void *window = nullptr, uint16_t notify = 0) {
    return Extractor().Alone(entry, window, notify);
}

// A stored entry `name` of `n` pseudo-random bytes.
inline testkit::ZipEntry StoredOf(size_t n, uint64_t seed = 1, const std::string &name = "e.bin") {
    return testkit::Stored(name, testkit::RandomBytes(n, seed));
}

// An extraction context as the driver makes one, with an archive and an
// output of the test's choosing: for the reader, the window and the decoders
// on their own.
struct Context {
    torvask::ExtractionFiles files;
    std::unique_ptr<torvask::Extraction> x = std::make_unique<torvask::Extraction>();

    Context() { x->Files = &files; }
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;

    // The archive read: an existing file. True when it could be opened.
    bool OpenArchive(const std::string &path) {
        files.ZipFile = torvask::platform::File::OpenRead(path.c_str());
        return files.ZipFile.IsOpen();
    }
    // The output written: made or replaced (a device is opened as it is).
    bool CreateOutput(const std::string &path) {
        torvask::platform::CreateStatus status;
        files.OutFile = torvask::platform::File::Create(path.c_str(), &status);
        return files.OutFile.IsOpen();
    }
    // An output that refuses every write: an existing file, opened for reading.
    bool OutputRefusingWrites(const std::string &path) {
        files.OutFile = torvask::platform::File::OpenRead(path.c_str());
        return files.OutFile.IsOpen();
    }
    void CloseOutput() { files.OutFile.Close(); }
    // What the driver does last before it runs a decoder.
    void Prepare(void *window = nullptr, uint16_t notify = 0) { torvask::PrepareExtraction(*x, window, notify); }
};

// An extraction context whose archive is a file of `data`, reader reset,
// nothing to notify: for the reader and the progress report on their own.
struct ReaderOn : Context {
    testkit::TempDir dir;

    ReaderOn(const Bytes &data, uint32_t input_total) {
        testkit::WriteFile(dir / "in", data);
        OpenArchive(dir / "in");
        x->InputTotal = input_total;
        torvask::ResetInput(*x);
    }
    void Skip(size_t n) {
        for (size_t i = 0; i < n; ++i) torvask::ReadInputByte(*x);
    }
};

// Raw deflate made of stored blocks: the deflate decoder's simplest input,
// written here so that the driver's reading of a CRC after the data can be
// checked without a compressor.
inline Bytes DeflateStoredBlocks(const Bytes &data) {
    Bytes out;
    size_t at = 0;
    do {
        size_t n = std::min<size_t>(data.size() - at, 65535);
        bool last = at + n == data.size();
        out.push_back(last ? 1 : 0);
        out.push_back(static_cast<uint8_t>(n));
        out.push_back(static_cast<uint8_t>(n >> 8));
        out.push_back(static_cast<uint8_t>(~n));
        out.push_back(static_cast<uint8_t>(~n >> 8));
        out.insert(out.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
        at += n;
    } while (at < data.size());
    return out;
}

// The local calendar time of a file's modification time, as a DOS date (high
// word) and time (low word). 0 when the file cannot be looked at.
inline uint32_t ModifiedAsDos(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return 0;
    std::time_t t = st.st_mtime;
    const std::tm *tm = std::localtime(&t);
    if (tm == nullptr) return 0;
    uint32_t date = static_cast<uint32_t>((tm->tm_year - 80) << 9 | (tm->tm_mon + 1) << 5 | tm->tm_mday);
    uint32_t time = static_cast<uint32_t>(tm->tm_hour << 11 | tm->tm_min << 5 | tm->tm_sec / 2);
    return date << 16 | time;
}

}  // namespace extract_fixture

#endif
