// Arbitrary bytes as an archive file, walked through the exports: ISZIP, then
// GETFIRSTINZIP and GETNEXTINZIP to the end, or CLOSEZIPFILE after a chosen
// number of entries. Checks the record after every call and that nothing
// stays open or allocated.
//
// Input: the walk control block (WalkControl in fuzz_control.h), then the
// bytes: the archive as it is, or a piece of central directory repeated into
// a directory of the size the block gives, behind 64 bytes of junk and closed
// by an end record that points at it: whole and capped buffers, and the
// refills of a long directory, from short inputs.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_control.h"
#include "fuzzkit.h"
#include "torvask.h"

namespace {

using fuzzkit::Bytes;
using fuzzkit::Check;

constexpr uint32_t JUNK = 64;

Bytes RepeatedDirectory(const fuzzkit::WalkControl &control, const uint8_t *piece, size_t piece_size) {
    const uint32_t d = control.DirectorySize();
    Bytes file(JUNK + d, 0x00);
    for (uint32_t at = 0; at < d; at += static_cast<uint32_t>(piece_size))
        std::memcpy(&file[JUNK + at], piece, std::min<size_t>(piece_size, d - at));
    file.insert(file.end(), {'P', 'K', 5, 6, 0, 0, 0, 0, 1, 0, 1, 0});
    testkit::Put32(file, d);
    testkit::Put32(file, JUNK + static_cast<uint32_t>(control.offset_shift));
    const bool comment = control.CommentFromBytes();
    const uint16_t comment_length = comment ? static_cast<uint16_t>(piece_size > 0xFFFF ? 0xFFFF : piece_size) : 0;
    testkit::Put16(file, comment_length);
    file.insert(file.end(), piece, piece + comment_length);
    return file;
}

void CheckEntry(const ZIPDIRENTRY &record) {
    Check(record.DirBuffer != 0, "an entry delivered without a directory held");
    Check(record.DirPos <= record.DirBufferLen, "the walk's position lies beyond its buffer");
    const void *end = std::memchr(record.EntryName, 0, sizeof record.EntryName);
    Check(end != nullptr, "an entry name without its terminating zero");
    Check(std::memchr(record.EntryName, '/', static_cast<const char *>(end) - record.EntryName) == nullptr,
          "a '/' left in an entry name");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using Control = fuzzkit::WalkControl;
    if (size < Control::SIZE) return 0;
    const Control control = Control::Read(data);
    const uint8_t *bytes = data + Control::SIZE;
    const size_t byte_count = size - Control::SIZE;

    const std::string zip = fuzzkit::ScratchPath("w.zip");
    size_t file_size = byte_count;
    if (!control.RepeatsDirectory() || byte_count == 0) {
        testkit::WriteFile(zip, Bytes(bytes, bytes + byte_count));
    } else {
        Bytes file = RepeatedDirectory(control, bytes, byte_count);
        file_size = file.size();
        testkit::WriteFile(zip, file);
    }

    const uint8_t looks = ISZIP(zip.c_str());
    Check(looks == 0 || looks == 1, "ISZIP answers neither 0 nor 1");

    const unsigned stop_after = control.stop_after;
    ZIPDIRENTRY record;
    std::memset(&record, 0, sizeof record);
    int16_t result = GETFIRSTINZIP(zip.c_str(), &record);
    Check(result >= DIR_NO_ENTRIES && result <= DIR_END, "a result outside the directory codes");
    size_t delivered = 0;
    // Every entry takes a central header's 46 bytes of the file at least.
    const size_t most_entries = file_size / 46 + 1;
    while (result == DIR_OK) {
        CheckEntry(record);
        Check(++delivered <= most_entries, "the walk does not end");
        if (stop_after != 0 && delivered == stop_after) {
            CLOSEZIPFILE(&record);
            Check(record.DirBuffer == 0, "CLOSEZIPFILE leaves the directory held");
            break;
        }
        result = GETNEXTINZIP(&record);
        Check(result == DIR_OK || result == DIR_END, "GETNEXTINZIP answers other than 0 or 1");
    }
    Check(record.DirBuffer == 0, "the directory is still held after the walk ended");
    // A released record stays released, however often it is asked again.
    Check(GETNEXTINZIP(&record) == DIR_END, "GETNEXTINZIP after the end does not answer 1");
    CLOSEZIPFILE(&record);
    CLOSEZIPFILE(&record);
    fuzzkit::CheckNoFileLeftOpen();
    return 0;
}
