// Test fixtures shared by every test program: a ZIP writer that lays archives
// out byte by byte (so a test can damage exactly the field it is about),
// a bitwise CRC-32 independent of the library's, temporary folders, file
// helpers, an independent reader of the central directory, and access to
// the real archives of the corpus. The independent
// tools are probed in tools.h.
#ifndef TORVASK_TESTS_TESTKIT_H
#define TORVASK_TESTS_TESTKIT_H

#include <cstdint>
#include <string>
#include <vector>

namespace testkit {

using Bytes = std::vector<uint8_t>;

Bytes ToBytes(const std::string &s);
uint32_t Crc32(const Bytes &data);  // bit by bit, the obviously correct way

// One entry of an archive made by BuildZip. Sizes and CRC default to what
// `stored_data` and `plain` give; every header field can be overridden.
struct ZipEntry {
    std::string name;
    Bytes stored_data;       // the entry's data as it stands in the archive
    Bytes plain;             // uncompressed content, for the CRC and the size
    uint16_t method = 0;
    uint16_t flags = 0;
    uint32_t dos_time = 0x5B8E6D2Bu;  // 2025-12-14 13:41:22
    uint8_t host = 3;        // version-made-by host system (0 = DOS)
    uint32_t external_attributes = 0;
    Bytes local_extra, central_extra, comment;
    Bytes after_data;        // bytes written right after the data (a data descriptor)
    // Data bytes that follow stored_data in the archive but not in the bytes
    // BuildZip returns: its offsets count them, the caller writes them (for
    // entries of gigabytes, as holes of a sparse file).
    uint64_t absent_data = 0;
    bool zero_local_sizes = false;  // local header carries 0 for CRC and sizes (flag bit 3 style)
    // Overrides (used when set).
    bool set_crc = false;
    uint32_t crc = 0;
    bool set_sizes = false;
    uint32_t packed_size = 0, unpacked_size = 0;
};

struct ZipLayout {
    Bytes bytes;
    std::vector<uint32_t> header_pos;  // local-header offset of each entry, as written in the directory
    uint32_t directory_offset = 0;
    uint32_t end_record_offset = 0;
};

// Lays out local headers and data, the central directory and the end record.
// `prefix` bytes of junk stand before the first entry; offsets are not shifted.
// An entry's absent_data bytes are left out, right after its stored_data.
ZipLayout BuildZip(const std::vector<ZipEntry> &entries, const std::string &archive_comment = "",
                   size_t prefix = 0);

// A stored entry of `content`.
ZipEntry Stored(const std::string &name, const Bytes &content);

// Little-endian fields: appended, read from memory, and read from an archive
// in memory (past its end these throw).
void Put16(Bytes &out, uint16_t v);
void Put32(Bytes &out, uint32_t v);
inline uint16_t Get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t Get32(const uint8_t *p) { return Get16(p) | static_cast<uint32_t>(Get16(p + 2)) << 16; }
uint16_t Get16(const Bytes &b, size_t at);
uint32_t Get32(const Bytes &b, size_t at);

// An entry as the central directory lists it.
struct ListedEntry {
    std::string name;
    uint16_t flags = 0, method = 0;
    uint32_t crc = 0, packed = 0, unpacked = 0, header_pos = 0;
};

// The central directory's entries in their order, read here independently of
// the library's walk: from the last end record, up to the first header that
// is not there whole. Empty when there is no end record.
std::vector<ListedEntry> CentralDirectory(const Bytes &zip);

// A folder removed with everything in it when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The current directory moved to a folder for the life of the object, so that
// relative names are looked up there; the previous one comes back after.
class InsideFolder {
public:
    explicit InsideFolder(const std::string &path);
    ~InsideFolder();
    InsideFolder(const InsideFolder &) = delete;
    InsideFolder &operator=(const InsideFolder &) = delete;

private:
    std::string saved_;
};

void WriteFile(const std::string &path, const Bytes &data);
Bytes ReadFile(const std::string &path);
bool FileExists(const std::string &path);
bool IsDir(const std::string &path);

// A file of the shared corpus (real archives); empty when the corpus is absent.
std::string CorpusFile(const std::string &name);
std::vector<std::string> CorpusFiles();  // every *.zip / *.ZIP of the corpus

// A copy of `file` in `dir`, under a short name for the library: it takes
// names of at most 79 characters, and the checkout (with the corpus beside it
// and the sample in it) may lie at any depth. Returns the copy's name.
std::string ShortCopy(const std::string &file, const TempDir &dir, const std::string &name = "c.zip");

// Runs a shell command; its standard output, and its exit status in *status.
std::string Run(const std::string &command, int *status = nullptr);
std::string Quote(const std::string &s);

// Deterministic pseudo-random bytes; tests print the seed they use.
Bytes RandomBytes(size_t n, uint64_t seed);
Bytes TextLike(size_t n, uint64_t seed);

}  // namespace testkit

#endif
