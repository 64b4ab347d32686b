/*
 * Turns fixed-size byte blocks into the controls that steer a fuzz run, and back again. Each Read
 * decodes a raw block into a control struct, and each Write encodes a struct into the same bit
 * layout, so a chosen case can be written out as fuzz input. Entry blocks take 16 bytes; walk and
 * tables blocks take 4.
 */
#include "fuzz_control.h"

namespace fuzzkit {

using testkit::Bytes;
using testkit::Get16;
using testkit::Get32;

EntryControl EntryControl::Read(const uint8_t *block) {
    EntryControl c;
    // Byte 10 packs five fields: bit 0 packed_given, bits 1-2 progress, bits 3-5 cancel_at, bit 6
    // deep, bit 7 junk.
    const uint8_t mode = block[10];
    c.flags = Get16(block);
    c.crc = Get32(block + 2);
    c.unpacked = Get32(block + 6);
    c.packed_given = (mode & 1) != 0;
    c.packed = Get32(block + 11);
    c.progress = (mode >> 1) & 3;
    c.cancel_at = (mode >> 3) & 7;
    c.deep = (mode & 0x40) != 0;
    c.junk = (mode & 0x80) != 0;
    c.extra_length = block[15] & 0x7F;
    c.checked = (block[15] & 0x80) != 0;
    return c;
}

Bytes EntryControl::Write() const {
    Bytes b;
    testkit::Put16(b, flags);
    testkit::Put32(b, crc);
    testkit::Put32(b, unpacked);
    b.push_back(static_cast<uint8_t>((packed_given ? 1 : 0) | (progress & 3) << 1 | (cancel_at & 7) << 3 |
                                     (deep ? 0x40 : 0) | (junk ? 0x80 : 0)));
    testkit::Put32(b, packed);
    b.push_back(static_cast<uint8_t>((extra_length & 0x7F) | (checked ? 0x80 : 0)));
    return b;
}

uint32_t WalkControl::DirectorySize() const {
    // An odd size_coarse gives sizes from 64000 up: size_coarse 3 with size_fine 10 gives
    // 64000*2+70 = 128070. An even one gives 63872 to 64127.
    return (size_coarse & 1) ? 64000u * (1u + (size_coarse >> 1) % 4u) + 7u * size_fine : 63872u + size_fine;
}

WalkControl WalkControl::Read(const uint8_t *block) {
    WalkControl c;
    c.layout = block[0] & 3;
    c.stop_after = block[0] >> 2;
    c.size_fine = block[1];
    c.size_coarse = block[2];
    c.offset_shift = static_cast<int8_t>(block[3]);
    return c;
}

Bytes WalkControl::Write() const {
    return {static_cast<uint8_t>((layout & 3) | stop_after << 2), size_fine, size_coarse,
            static_cast<uint8_t>(offset_shift)};
}

TablesControl TablesControl::Read(const uint8_t *block) {
    TablesControl c;
    c.form = block[0] & 3;
    c.simple_choice = (block[0] >> 2) & 7;
    c.lists_absent = (block[0] & 0x20) != 0;
    c.count_given = (block[0] & 0x40) != 0;
    // Only bit 0 of block[2] counts, so count stays between 1 and MOST_VALUES.
    c.count = static_cast<uint16_t>(1 + (block[1] + 256u * (block[2] & 1)) % MOST_VALUES);
    const int raw = block[3] & 0x7F;
    // With the top bit clear, width falls in 5..9. With it set, the seven low bits are read as
    // signed, -64..63, so 0xFF gives -1.
    c.width = static_cast<int8_t>((block[3] & 0x80) ? (raw & 0x40 ? raw - 128 : raw) : 5 + raw % 5);
    return c;
}

Bytes TablesControl::Write() const {
    const unsigned n = count - 1u;
    // Widths 5..9 go back as width-5. Any other width keeps its seven low bits under the top bit,
    // so -1 becomes 0xFF.
    const uint8_t width_byte =
        width >= 5 && width <= 9 ? static_cast<uint8_t>(width - 5) : static_cast<uint8_t>(0x80 | (width & 0x7F));
    return {static_cast<uint8_t>((form & 3) | (simple_choice & 7) << 2 | (lists_absent ? 0x20 : 0) |
                                 (count_given ? 0x40 : 0)),
            static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>(n >> 8), width_byte};
}

}  // namespace fuzzkit
