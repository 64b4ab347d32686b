// The walk keeps its state in the caller's record: the handle of its buffer,
// the buffer's length and the position of the next header. Between calls the
// library holds the buffer and, in capped mode, the open archive; nothing else.
#include "directory/walk.h"

#include <memory>
#include <new>
#include <utility>

#include "directory/dir_buffers.h"
#include "directory/dir_entry.h"
#include "format/zip_format.h"
#include "platform/platform.h"

namespace torvask {
namespace {

// The end record is searched backwards from the end of the file through
// windows of this size; successive windows overlap by the end record's fixed
// part, so a signature that straddles a window's start is found in the next.
constexpr uint32_t SEARCH_WINDOW = 4096;

// Finds the signature with the highest offset that starts at least
// END_RECORD_SIZE bytes before the end of the file, and takes the directory
// offset from its record. False when the file holds none or cannot be read.
// The window's length stays in the record's DirBufferLen while it searches.
bool FindEndRecord(platform::File &archive, uint64_t size, ZIPDIRENTRY &record, uint64_t *end_record_pos,
                   uint32_t *dir_offset) noexcept {
    const uint32_t window_len = size > SEARCH_WINDOW ? SEARCH_WINDOW : static_cast<uint32_t>(size);
    uint64_t window_start = size - window_len;
    record.DirBufferLen = static_cast<uint16_t>(window_len);
    std::unique_ptr<uint8_t[]> window(new (std::nothrow) uint8_t[window_len + 1]);
    if (!window) return false;

    for (;;) {
        if (!archive.Seek(window_start)) return false;
        platform::IoCount got = archive.Read(window.get(), window_len);
        if (!got.ok || got.count < window_len) return false;
        if (window_len >= END_RECORD_SIZE) {
            for (uint32_t i = window_len - END_RECORD_SIZE + 1; i-- > 0;) {
                if (Le32(window.get() + i) == END_RECORD_SIGNATURE) {
                    *end_record_pos = window_start + i;
                    *dir_offset = Le32(window.get() + i + END_DIRECTORY_OFFSET);
                    return true;
                }
            }
        }
        if (window_start == 0) return false;  // read back to the start without a match
        uint64_t step = window_len - END_RECORD_SIZE;
        window_start = window_start > step ? window_start - step : 0;
    }
}

}  // namespace

int16_t OpenDirectory(const char *name, ZIPDIRENTRY &record) noexcept {
    // Names longer than 79 characters are refused rather than cut: a cut name
    // could open a different archive.
    if (!platform::NameFits(name)) return DIR_OPEN_FAILED;
    platform::File archive = platform::File::OpenRead(name);
    if (!archive.IsOpen()) return DIR_OPEN_FAILED;

    uint64_t size = 0;
    if (!archive.Size(&size)) return DIR_OPEN_FAILED;
    record.UnpackedSize = static_cast<uint32_t>(size);  // scratch until the first entry
    if (size == 0) return DIR_OPEN_FAILED;

    // From here on every failure leaves the record holding nothing.
    record.DirBuffer = 0;
    uint64_t end_record_pos = 0;
    uint32_t dir_offset = 0;
    if (!FindEndRecord(archive, size, record, &end_record_pos, &dir_offset)) return DIR_OPEN_FAILED;
    record.DirPos = 0;

    // A central header has 46 fixed bytes: none fits before an end record this early.
    if (end_record_pos < CENTRAL_HEADER_SIZE) return DIR_NO_ENTRIES;

    // The directory's bytes and the end signature, which stops the walk. An
    // offset behind the end record makes this negative: nothing is sized from it.
    const int64_t dir_length = static_cast<int64_t>(end_record_pos) - dir_offset + 4;
    if (dir_length < 0) return DIR_OPEN_FAILED;
    const bool capped = dir_length >= DIR_BUFFER_CAP;
    record.DirBufferLen = capped ? DIR_BUFFER_CAP : static_cast<uint16_t>(dir_length);

    std::unique_ptr<DirectoryBuffer> buffer = DirectoryBuffer::Allocate(record.DirBufferLen);
    if (!buffer) return DIR_OPEN_FAILED;
    if (!archive.Seek(dir_offset)) return DIR_OPEN_FAILED;
    platform::IoCount got = archive.Read(buffer->bytes.get(), record.DirBufferLen);
    if (!got.ok || got.count < record.DirBufferLen) return DIR_OPEN_FAILED;
    buffer->bytes[record.DirBufferLen] = 0;  // the spare byte

    // Whole: the archive is closed now (a failure to close changes nothing).
    // Capped: it stays open behind the buffer, positioned for the refills.
    if (capped)
        buffer->archive = std::move(archive);
    else
        archive.Close();
    record.DirBuffer = AdoptDirectoryBuffer(std::move(buffer));
    if (record.DirBuffer == 0) return DIR_OPEN_FAILED;
    return NextDirectoryEntry(record);
}

int16_t NextDirectoryEntry(ZIPDIRENTRY &record) noexcept {
    int16_t result = ParseNextDirEntry(record);
    if (result != DIR_OK) CloseDirectory(record);
    return result;
}

void CloseDirectory(ZIPDIRENTRY &record) noexcept {
    // The buffer goes, and with it the archive of a capped walk; the record's
    // other fields keep their values.
    if (ReleaseDirectoryBuffer(record.DirBuffer)) record.DirBuffer = 0;
}

}  // namespace torvask
