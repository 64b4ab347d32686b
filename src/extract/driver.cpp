// The extraction driver: UNZIPFILE's steps, in the order that decides which
// result code a call gets when several would apply.
#include "extract/driver.h"

#include <memory>
#include <new>

#include "extract/out_path.h"
#include "format/zip_format.h"
#include "methods/decoders.h"
#include "stream/context.h"
#include "stream/files.h"
#include "stream/progress.h"
#include "stream/reader.h"

namespace torvask {

std::atomic<uint32_t> ExtractBusy{0};

namespace {

std::atomic<uint32_t> next_token{0};

// Ownership of the busy flag for one call. A flag whose last pump lies more
// than STALE_BUSY_MS back was left by an extraction that never returned: it is
// taken over. A flag set before any pump ever ran is never stale.
class BusyGuard {
public:
    BusyGuard() noexcept {
        uint32_t token;
        do token = next_token.fetch_add(1) + 1;
        while (token == 0);
        uint32_t seen = ExtractBusy.load();
        for (;;) {
            if (seen != 0 && !Stale()) return;
            if (ExtractBusy.compare_exchange_weak(seen, token)) break;
        }
        Token = token;
    }
    ~BusyGuard() {
        uint32_t mine = Token;
        if (mine != 0) ExtractBusy.compare_exchange_strong(mine, 0);
    }
    BusyGuard(const BusyGuard &) = delete;
    BusyGuard &operator=(const BusyGuard &) = delete;

    bool Owned() const noexcept { return Token != 0; }

private:
    static bool Stale() noexcept {
        uint32_t last = LastPumpTick.load();
        if (last == 0) return false;
        int32_t age = static_cast<int32_t>(platform::TickCount() - last);
        return age != INT32_MIN && (age < -STALE_BUSY_MS || age > STALE_BUSY_MS);
    }

    uint32_t Token = 0;
};

// The four bytes after the compressed data, read through the bit reader from
// the next byte boundary on.
uint32_t ReadTrailingWord(Extraction &x) noexcept {
    AlignToByte(x);
    const uint32_t low = ReadBits(x, 16);
    return low | ReadBits(x, 16) << 16;
}

// The CRC of an entry whose sizes follow its data. Streaming writers put the
// signature 'P', 'K', 7, 8 before it; so when the first word is that
// signature, the word after it is the CRC too.
bool TrailingCrcMatches(Extraction &x, uint32_t crc) noexcept {
    uint32_t first = ReadTrailingWord(x);
    if (first == crc) return true;
    if (first != DATA_DESCRIPTOR_SIGNATURE) return false;
    return ReadTrailingWord(x) == crc;
}

// The last character, not the last byte: a double-byte character may end in 0x5C.
bool EndsInSeparator(const char *name) noexcept {
    const char *last = platform::LastChar(name);
    return last != nullptr && platform::IsSeparator(*last);
}

}  // namespace

int16_t ExtractEntry(const char *archive, const char *output, uint32_t header_pos, platform::Window window,
                     uint16_t notify) noexcept {
    BusyGuard busy;
    if (!busy.Owned()) return UZ_BUSY;

    // The window is part of the context: one allocation, zero-filled, so that a
    // back-reference before the first output byte reads zeros. The message
    // queue that the pump empties is made on a thread's first call; without
    // memory for either, nothing is touched.
    std::unique_ptr<Extraction> state(new (std::nothrow) Extraction());
    if (!state || !platform::EnsureMessageQueue()) return UZ_WRITE_ERROR;
    Extraction &x = *state;
    ExtractionFiles files;
    x.Files = &files;

    if (!platform::NameFits(archive)) return UZ_READ_ERROR;
    files.ZipFile = platform::File::OpenRead(archive);
    if (!files.ZipFile.IsOpen()) return UZ_READ_ERROR;

    // Local header.
    uint8_t *header = x.InputBuffer;
    if (!files.ZipFile.Seek(header_pos)) return UZ_BAD_DATA;
    platform::IoCount got = files.ZipFile.Read(header, LOCAL_HEADER_SIZE);
    if (!got.ok || got.count != LOCAL_HEADER_SIZE) return UZ_BAD_DATA;
    if (Le32(header) != LOCAL_HEADER_SIGNATURE) return UZ_BAD_DATA;

    const uint16_t flags = Le16(header + LOCAL_FLAGS);
    const uint16_t method = Le16(header + LOCAL_METHOD);
    const uint32_t entry_time = Le32(header + LOCAL_DOS_TIME);
    const uint32_t data_pos = header_pos + LOCAL_HEADER_SIZE + Le16(header + LOCAL_NAME_LENGTH) +
                              Le16(header + LOCAL_EXTRA_LENGTH);  // mod 2^32
    uint32_t expected_crc = 0;
    if (flags & FLAG_SIZES_FOLLOW) {
        x.InputTotal = SIZE_FOLLOWS_DATA;
        x.OutputTotal = SIZE_FOLLOWS_DATA;
    } else {
        expected_crc = Le32(header + LOCAL_CRC);
        x.InputTotal = Le32(header + LOCAL_PACKED_SIZE);
        x.OutputTotal = Le32(header + LOCAL_UNPACKED_SIZE);
    }
    // A shrunk entry whose sizes follow its data is refused here too, before
    // its encryption is looked at and before the output is touched.
    const Decoder decode = FindDecoder(method, flags);
    if (decode == nullptr) return UZ_UNSUPPORTED;
    x.EntryFlags = flags;
    if (flags & FLAG_ENCRYPTED) return UZ_ENCRYPTED;

    if (!files.ZipFile.Seek(data_pos)) return UZ_BAD_DATA;
    // Data that would start past the archive's end is not there, whatever the
    // method: no decoder is given the stale bytes of the buffer to work on.
    if (!files.ZipFile.Reaches(data_pos)) return UZ_READ_ERROR;

    // Output. A name ending in a separator names directories: they are made and
    // nothing else is done. A file whose path lacks a directory makes the walk
    // run, then the creation is tried once more. The open archive is passed
    // along so that a name reaching it (any spelling, a hard link) is refused
    // before anything is created or emptied.
    if (!platform::NameFits(output)) return UZ_WRITE_ERROR;
    if (EndsInSeparator(output)) {
        MakeOutputPath(output);
        return UZ_OK;
    }
    platform::CreateStatus status;
    files.OutFile = platform::File::Create(output, &status, &files.ZipFile);
    if (status == platform::CreateStatus::PathNotFound) {
        MakeOutputPath(output);
        files.OutFile = platform::File::Create(output, &status, &files.ZipFile);
    }
    if (!files.OutFile.IsOpen()) return UZ_WRITE_ERROR;

    PrepareExtraction(x, window, notify);

    int16_t result = decode(x);
    if (result == UZ_OK) {
        const uint32_t crc = ~x.Crc;
        const bool crc_ok =
            (x.EntryFlags & FLAG_SIZES_FOLLOW) ? TrailingCrcMatches(x, crc) : crc == expected_crc;
        if (!crc_ok) result = UZ_CRC_ERROR;
    }
    files.ZipFile.Close();

    // Everything is done through the file this call opened, never by its name
    // alone: the call pumps messages, and the name may meanwhile have been
    // given to another file, or to the archive. Only a disk file that this
    // call made or replaced is erased or stamped; a device named as the
    // output (the null device, say) is written and left as it was found.
    if (result != UZ_OK) {
        files.OutFile.Discard(output);
        return result;
    }
    (void)files.OutFile.SetDosTime(entry_time);
    files.OutFile.Close();

    // Final notice: always 100, and it cannot cancel. It comes after the file
    // is complete, stamped and closed, so the receiver may do with it as it likes.
    x.LastPercent = 100;
    if (x.NotifyWnd != nullptr) {
        uint16_t word = static_cast<uint16_t>(x.LastPercent);
        platform::SendProgressNotice(x.NotifyWnd, x.NotifyId, &word);
    }
    return UZ_OK;
}

}  // namespace torvask
