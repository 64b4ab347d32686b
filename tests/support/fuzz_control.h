// The control blocks that lead the fuzz targets' inputs: what the bytes ahead
// of the data ask of the target. The targets read them here, and the seeds
// are written through the same code (fuzz/seed_control.cpp, which
// fuzz/make_seeds.py runs), so seeds and targets share one layout.
// Write() gives the one canonical form of a block; Read() takes any bytes.
#ifndef TORVASK_TESTS_FUZZ_CONTROL_H
#define TORVASK_TESTS_FUZZ_CONTROL_H

#include <cstddef>
#include <cstdint>

#include "testkit.h"

namespace fuzzkit {

// The entry targets (fuzz_entry.cpp): 16 bytes, then the entry's data.
//   0-1    general-purpose flags
//   2-5    CRC-32 the header gives
//   6-9    uncompressed size
//   10     bit 0: compressed size from bytes 11-14, else the data's length
//          bits 1-2: progress (NO_RECEIVER, WINDOW, CANCELLING_WINDOW, CANCEL_KEY)
//          bits 3-5: the notice at which the window cancels
//          bit 6: the output two folders deep; bit 7: junk before the local header
//   11-14  compressed size
//   15     bits 0-6: extra-field length of the local header; bit 7: checked
struct EntryControl {
    static constexpr size_t SIZE = 16;
    enum Progress : uint8_t { NO_RECEIVER, WINDOW, CANCELLING_WINDOW, CANCEL_KEY };

    uint16_t flags = 0;
    uint32_t crc = 0, unpacked = 0;
    bool packed_given = false;
    uint32_t packed = 0;
    uint8_t progress = NO_RECEIVER;
    uint8_t cancel_at = 0;     // 0-7
    bool deep = false, junk = false;
    uint8_t extra_length = 0;  // 0-127
    bool checked = false;

    static EntryControl Read(const uint8_t *block);
    testkit::Bytes Write() const;
};

// The walk target (fuzz_walk.cpp): 4 bytes, then the archive or a piece of
// central directory.
//   0      bits 0-1: layout (0 the bytes as they are; 1 a repeated
//          directory; 2, 3 the same with the end record's comment from the
//          bytes); bits 2-7: stop after this many entries (0: never)
//   1, 2   the directory's size, see DirectorySize()
//   3      added to the directory offset that the end record gives (signed)
struct WalkControl {
    static constexpr size_t SIZE = 4;

    uint8_t layout = 0;      // 0-3
    uint8_t stop_after = 0;  // 0-63
    uint8_t size_fine = 0, size_coarse = 0;
    int8_t offset_shift = 0;

    // size_coarse even: 63872 + size_fine, around the 64000-byte cap; odd:
    // 64000 * (1 + size_coarse / 2 % 4) + 7 * size_fine.
    uint32_t DirectorySize() const;
    bool RepeatsDirectory() const { return layout != 0; }
    bool CommentFromBytes() const { return layout >= 2; }

    static WalkControl Read(const uint8_t *block);
    testkit::Bytes Write() const;
};

// The tables target (fuzz_tables.cpp): 4 bytes, then bytes for the lengths.
//   0      bits 0-1: form (0 a length per byte, byte % 18; 1 a complete code
//          grown by splitting leaves; 2 the same with one code dropped; 3 as
//          0, every length below 16); bits 2-4: which simple count;
//          bit 5: lists absent; bit 6: the count from bytes 1-2
//   1, 2   count = 1 + (byte 1 + 256 * (byte 2 & 1)) % 288
//   3      width: bit 7 clear, 5 + byte % 5; set, bits 0-6 as a signed number
struct TablesControl {
    static constexpr size_t SIZE = 4;
    static constexpr unsigned MOST_VALUES = 288;

    uint8_t form = 0;           // 0-3
    uint8_t simple_choice = 0;  // 0-7
    bool lists_absent = false;
    bool count_given = false;
    uint16_t count = 1;  // 1-288, when given
    int8_t width = 5;    // -64 to 63

    static TablesControl Read(const uint8_t *block);
    testkit::Bytes Write() const;
};

}  // namespace fuzzkit

#endif
