#include "directory/dir_entry.h"

#include <cstring>

#include "directory/dir_buffers.h"

namespace torvask {
namespace {

constexpr size_t MAX_ENTRY_NAME = sizeof(ZIPDIRENTRY{}.EntryName) - 1;  // 79 characters

// Bytes of the header at `p`: the fixed part plus name, extra field and
// comment. The three lengths are 16 bits each; their sum is taken in full.
uint32_t HeaderLength(const uint8_t *p) noexcept {
    return CENTRAL_HEADER_SIZE + uint32_t{Le16(p + CENTRAL_NAME_LENGTH)} + Le16(p + CENTRAL_EXTRA_LENGTH) +
           Le16(p + CENTRAL_COMMENT_LENGTH);
}

bool HeaderFits(const uint8_t *bytes, uint32_t pos, uint32_t len) noexcept {
    return pos + CENTRAL_HEADER_SIZE <= len && HeaderLength(bytes + pos) <= len - pos;
}

// Moves the unread tail of a capped buffer to its front and reads behind it as
// many bytes as were consumed. A short read near the end of the archive leaves
// zeros behind the new bytes, never bytes of the previous filling, which would
// be walked a second time as phantom entries; zeros end the walk.
bool Refill(DirectoryBuffer &b, uint16_t &dir_pos) noexcept {
    uint32_t kept = DIR_BUFFER_CAP - dir_pos;
    std::memmove(b.bytes.get(), b.bytes.get() + dir_pos, kept);
    platform::IoCount got = b.archive.Read(b.bytes.get() + kept, dir_pos);
    if (!got.ok) return false;
    std::memset(b.bytes.get() + kept + got.count, 0, dir_pos - got.count);
    dir_pos = 0;
    return true;
}

}  // namespace

int16_t ParseNextDirEntry(ZIPDIRENTRY &record) noexcept {
    // The share keeps the buffer alive for this step even if another thread
    // releases the walk meanwhile; the next step then finds the handle nil.
    const DirectoryBufferShare b = FindDirectoryBuffer(record.DirBuffer);
    if (b == nullptr) return DIR_END;
    std::lock_guard<std::mutex> step(b->stepping);
    // A record whose bookkeeping does not match its buffer was changed behind
    // the walk's back: end the walk instead of reading outside the buffer.
    if (record.DirBufferLen != b->length || record.DirPos > b->length) return DIR_END;
    const uint32_t len = record.DirBufferLen;
    const uint8_t *bytes = b->bytes.get();

    if (len == DIR_BUFFER_CAP && !HeaderFits(bytes, record.DirPos, len)) {
        uint16_t dir_pos = record.DirPos;
        if (!b->archive.IsOpen() || !Refill(*b, dir_pos)) return DIR_END;
        record.DirPos = dir_pos;
    }
    const uint32_t pos = record.DirPos;
    const uint8_t *h = bytes + pos;

    if (pos + 4 <= len && Le32(h) == END_RECORD_SIGNATURE) return DIR_END;
    if (pos + 4 > len || !HeaderFits(bytes, pos, len) || Le32(h) != CENTRAL_HEADER_SIGNATURE) return DIR_END;

    record.UnpackedSize = Le32(h + CENTRAL_UNPACKED_SIZE);
    record.PackedSize = Le32(h + CENTRAL_PACKED_SIZE);
    record.DateTime = Le32(h + CENTRAL_DOS_TIME);
    record.HeaderPos = Le32(h + CENTRAL_LOCAL_HEADER_POS);
    record.Method = Le16(h + CENTRAL_METHOD);
    record.DosAttributes = h[CENTRAL_MADE_BY_HOST] == 0 ? h[CENTRAL_DOS_ATTRIBUTES] : 0;  // host system 0: DOS

    // The name ends at its stored length, at its first zero byte or after 79
    // characters, whichever comes first; the buffer is not written.
    const uint8_t *name = h + CENTRAL_HEADER_SIZE;
    size_t stored = Le16(h + CENTRAL_NAME_LENGTH);
    size_t n = 0;
    while (n < stored && n < MAX_ENTRY_NAME && name[n] != 0) {
        record.EntryName[n] = name[n] == '/' ? '\\' : static_cast<char>(name[n]);
        ++n;
    }
    std::memset(record.EntryName + n, 0, sizeof record.EntryName - n);

    record.DirPos = static_cast<uint16_t>(pos + HeaderLength(h));
    return DIR_OK;
}

}  // namespace torvask
