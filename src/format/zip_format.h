// The ZIP records that the directory walk and the extraction read: their
// signatures, fixed sizes and field offsets, and the entry flags the library
// acts on. Offsets count from a record's signature. Internal header, not API.
#ifndef TORVASK_FORMAT_ZIP_FORMAT_H
#define TORVASK_FORMAT_ZIP_FORMAT_H

#include <cstdint>

#include "format/little_endian.h"

namespace torvask {

// Signatures as little-endian words ('P', 'K', n, n + 1), compared with Le32.
constexpr uint32_t LOCAL_HEADER_SIGNATURE = 0x04034B50;     // 'P' 'K' 3 4
constexpr uint32_t CENTRAL_HEADER_SIGNATURE = 0x02014B50;   // 'P' 'K' 1 2
constexpr uint32_t END_RECORD_SIGNATURE = 0x06054B50;       // 'P' 'K' 5 6
constexpr uint32_t DATA_DESCRIPTOR_SIGNATURE = 0x08074B50;  // 'P' 'K' 7 8

// Local header: 30 fixed bytes, then the name and the extra field.
constexpr uint32_t LOCAL_HEADER_SIZE = 30;
constexpr uint32_t LOCAL_FLAGS = 6;
constexpr uint32_t LOCAL_METHOD = 8;
constexpr uint32_t LOCAL_DOS_TIME = 10;  // time and date, one 32-bit word
constexpr uint32_t LOCAL_CRC = 14;
constexpr uint32_t LOCAL_PACKED_SIZE = 18;
constexpr uint32_t LOCAL_UNPACKED_SIZE = 22;
constexpr uint32_t LOCAL_NAME_LENGTH = 26;
constexpr uint32_t LOCAL_EXTRA_LENGTH = 28;

// Central header: 46 fixed bytes, then the name, the extra field and the comment.
constexpr uint32_t CENTRAL_HEADER_SIZE = 46;
constexpr uint32_t CENTRAL_MADE_BY_HOST = 5;  // high byte of "version made by": 0 is DOS
constexpr uint32_t CENTRAL_METHOD = 10;
constexpr uint32_t CENTRAL_DOS_TIME = 12;
constexpr uint32_t CENTRAL_PACKED_SIZE = 20;
constexpr uint32_t CENTRAL_UNPACKED_SIZE = 24;
constexpr uint32_t CENTRAL_NAME_LENGTH = 28;
constexpr uint32_t CENTRAL_EXTRA_LENGTH = 30;
constexpr uint32_t CENTRAL_COMMENT_LENGTH = 32;
constexpr uint32_t CENTRAL_DOS_ATTRIBUTES = 38;  // low byte of the external attributes
constexpr uint32_t CENTRAL_LOCAL_HEADER_POS = 42;

// End of central directory record: 22 fixed bytes, then the comment.
constexpr uint32_t END_RECORD_SIZE = 22;
constexpr uint32_t END_DIRECTORY_OFFSET = 16;

// General-purpose flags.
constexpr uint16_t FLAG_ENCRYPTED = 0x0001;
constexpr uint16_t FLAG_IMPLODE_8K_WINDOW = 0x0002;     // imploded: 8 KB dictionary, 7 raw low distance bits (else 4 KB, 6)
constexpr uint16_t FLAG_IMPLODE_LITERAL_TREE = 0x0004;  // imploded: literals coded by a third tree (else 8 raw bits)
constexpr uint16_t FLAG_SIZES_FOLLOW = 0x0008;          // CRC and sizes follow the data

// Compression methods that the library decodes.
constexpr uint16_t METHOD_STORED = 0;
constexpr uint16_t METHOD_SHRUNK = 1;
constexpr uint16_t METHOD_IMPLODED = 6;
constexpr uint16_t METHOD_DEFLATED = 8;

}  // namespace torvask

#endif
