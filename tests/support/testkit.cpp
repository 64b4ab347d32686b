/*
 * Builds ZIP archives byte by byte for the tests and reads their central directories back,
 * alongside helpers for temporary folders, files, the corpus, shell commands and reproducible
 * data. BuildZip writes every local header and its data first, then the central directory, then
 * the end record. Offsets leave the junk prefix out and count each entry's absent data, so headers
 * point where they would in the full file. CentralDirectory parses those structures again on its
 * own, so a test can compare the library's listing against it.
 */
#include "testkit.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <sys/stat.h>

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#include <unistd.h>
#endif

#ifndef TORVASK_SHARED_DIR
// A relative default, so it is resolved against the current directory of the test program when a
// corpus file is looked up; the build may define another path.
#define TORVASK_SHARED_DIR "../shared"
#endif

namespace testkit {

Bytes ToBytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

uint32_t Crc32(const Bytes &data) {
    uint32_t c = 0xFFFFFFFFu;
    for (uint8_t b : data) {
        c ^= b;
        // `0u - (c & 1)` is all ones when the low bit is set and zero otherwise, so the reflected
        // polynomial is XORed in only for a 1 bit, without a branch.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

// Little-endian, low byte first: 0x1234 is appended as 34 12.
void Put16(Bytes &out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes &out, uint32_t v) {
    Put16(out, static_cast<uint16_t>(v));
    Put16(out, static_cast<uint16_t>(v >> 16));
}

namespace {

void Append(Bytes &out, const Bytes &b) { out.insert(out.end(), b.begin(), b.end()); }

}  // namespace

ZipLayout BuildZip(const std::vector<ZipEntry> &entries, const std::string &archive_comment, size_t prefix) {
    ZipLayout z;
    Bytes &out = z.bytes;
    // The prefix is filled with 0x5A and excluded from every offset below.
    out.assign(prefix, 0x5A);
    uint64_t absent = 0;  // data bytes left out so far
    for (const ZipEntry &e : entries) {
        uint32_t crc = e.set_crc ? e.crc : Crc32(e.plain);
        uint32_t packed = e.set_sizes ? e.packed_size : static_cast<uint32_t>(e.stored_data.size());
        uint32_t unpacked = e.set_sizes ? e.unpacked_size : static_cast<uint32_t>(e.plain.size());
        // With a prefix of 10 and no absent data, the first entry's offset is 10 - 10 = 0.
        z.header_pos.push_back(static_cast<uint32_t>(out.size() - prefix + absent));
        Put32(out, 0x04034B50u);
        Put16(out, 20);
        Put16(out, e.flags);
        Put16(out, e.method);
        Put32(out, e.dos_time);
        // Only the local header is zeroed; the central directory below still carries the real CRC
        // and sizes.
        Put32(out, e.zero_local_sizes ? 0 : crc);
        Put32(out, e.zero_local_sizes ? 0 : packed);
        Put32(out, e.zero_local_sizes ? 0 : unpacked);
        Put16(out, static_cast<uint16_t>(e.name.size()));
        Put16(out, static_cast<uint16_t>(e.local_extra.size()));
        Append(out, ToBytes(e.name));
        Append(out, e.local_extra);
        Append(out, e.stored_data);
        // Absent bytes are counted before after_data, so a data descriptor's offset lies past them
        // even though they are not in `out`.
        absent += e.absent_data;
        Append(out, e.after_data);
    }
    z.directory_offset = static_cast<uint32_t>(out.size() - prefix + absent);
    // CRC and sizes are recomputed with the same rules as in the first loop, so both headers agree
    // unless zero_local_sizes is set.
    for (size_t i = 0; i < entries.size(); ++i) {
        const ZipEntry &e = entries[i];
        uint32_t crc = e.set_crc ? e.crc : Crc32(e.plain);
        uint32_t packed = e.set_sizes ? e.packed_size : static_cast<uint32_t>(e.stored_data.size());
        uint32_t unpacked = e.set_sizes ? e.unpacked_size : static_cast<uint32_t>(e.plain.size());
        Put32(out, 0x02014B50u);
        out.push_back(20);
        out.push_back(e.host);
        Put16(out, 20);
        Put16(out, e.flags);
        Put16(out, e.method);
        Put32(out, e.dos_time);
        Put32(out, crc);
        Put32(out, packed);
        Put32(out, unpacked);
        Put16(out, static_cast<uint16_t>(e.name.size()));
        Put16(out, static_cast<uint16_t>(e.central_extra.size()));
        Put16(out, static_cast<uint16_t>(e.comment.size()));
        // Disk number start, then internal attributes, both 0.
        Put16(out, 0);
        Put16(out, 0);
        Put32(out, e.external_attributes);
        Put32(out, z.header_pos[i]);
        Append(out, ToBytes(e.name));
        Append(out, e.central_extra);
        Append(out, e.comment);
    }
    uint32_t dir_size = static_cast<uint32_t>(out.size() - prefix + absent) - z.directory_offset;
    // Unlike the other offsets, this one includes the prefix, so it indexes the returned bytes
    // plus absent data.
    z.end_record_offset = static_cast<uint32_t>(out.size() + absent);
    Put32(out, 0x06054B50u);
    // This disk and the directory's disk are both 0, so the archive is a single part.
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, static_cast<uint16_t>(entries.size()));
    Put16(out, static_cast<uint16_t>(entries.size()));
    Put32(out, dir_size);
    Put32(out, z.directory_offset);
    Put16(out, static_cast<uint16_t>(archive_comment.size()));
    Append(out, ToBytes(archive_comment));
    return z;
}

// The method stays 0, and the data equals the content, so the CRC and both sizes come from
// `content`.
ZipEntry Stored(const std::string &name, const Bytes &content) {
    ZipEntry e;
    e.name = name;
    e.stored_data = content;
    e.plain = content;
    return e;
}

uint16_t Get16(const Bytes &b, size_t at) {
    (void)b.at(at + 1);
    return Get16(&b[at]);
}
uint32_t Get32(const Bytes &b, size_t at) {
    (void)b.at(at + 3);
    return Get32(&b[at]);
}

std::vector<ListedEntry> CentralDirectory(const Bytes &zip) {
    std::vector<ListedEntry> out;
    // 22 bytes is the smallest end record, one with an empty comment.
    if (zip.size() < 22) return out;
    size_t end = zip.size() - 22;
    // The scan runs backwards from the last place a record fits, so it finds the last end record;
    // a signature inside a trailing comment would be taken too.
    while (Get32(zip, end) != 0x06054B50u) {
        if (end == 0) return out;
        --end;
    }
    size_t at = Get32(zip, end + 16);
    // The loop stops at the recorded total count, at a header that is cut off, or at a missing
    // signature, whichever comes first.
    for (uint32_t n = Get16(zip, end + 10); n > 0 && at + 46 <= zip.size() && Get32(zip, at) == 0x02014B50u; --n) {
        const size_t name_length = Get16(zip, at + 28);
        if (at + 46 + name_length > zip.size()) break;
        ListedEntry e;
        e.flags = Get16(zip, at + 8);
        e.method = Get16(zip, at + 10);
        e.crc = Get32(zip, at + 16);
        e.packed = Get32(zip, at + 20);
        e.unpacked = Get32(zip, at + 24);
        e.header_pos = Get32(zip, at + 42);
        e.name.assign(zip.begin() + static_cast<long>(at + 46), zip.begin() + static_cast<long>(at + 46 + name_length));
        out.push_back(e);
        // A central header is 46 fixed bytes, then the name, extra and comment lengths, which are
        // read at +28, +30 and +32.
        at += 46 + name_length + Get16(zip, at + 30) + Get16(zip, at + 32);
    }
    return out;
}

static std::string MakeTempDir() {
#ifdef _WIN32
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    static unsigned counter = 0;
    for (;;) {
        // The process id keeps concurrent test programs apart, and the counter retries until
        // `_mkdir` creates a new folder.
        std::string p = std::string(base) + "tvtest" + std::to_string(GetCurrentProcessId()) + "_" +
                        std::to_string(counter++);
        if (_mkdir(p.c_str()) == 0) return p;
    }
#else
    const char *base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/tvtest.XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so it needs a writable, NUL-terminated buffer.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return buf.data();
#endif
}

static void RemoveTree(const std::string &path) {
#ifdef _WIN32
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((path + "\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::string name = fd.cFileName;
            if (name == "." || name == "..") continue;
            std::string child = path + "\\" + name;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(child);
            } else {
                // A read-only file cannot be deleted until its attributes are reset.
                SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(child.c_str());
            }
        } while (FindNextFileA(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryA(path.c_str());
#else
    DIR *d = opendir(path.c_str());
    if (d != nullptr) {
        while (dirent *ent = readdir(d)) {
            std::string name = ent->d_name;
            if (name == "." || name == "..") continue;
            std::string child = path + "/" + name;
            struct stat st;
            // lstat does not follow links, so a symbolic link to a directory is unlinked rather
            // than recursed into.
            if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                RemoveTree(child);
            } else {
                unlink(child.c_str());
            }
        }
        closedir(d);
    }
    rmdir(path.c_str());
#endif
}

TempDir::TempDir() : path_(MakeTempDir()) {}
TempDir::~TempDir() { RemoveTree(path_); }

// The old directory is saved before the change. If `path` cannot be entered, the constructor
// throws and nothing is restored.
InsideFolder::InsideFolder(const std::string &path) : saved_(std::filesystem::current_path().string()) {
    std::filesystem::current_path(path);
}
InsideFolder::~InsideFolder() {
    std::error_code ignored;  // a destructor that throws would end the test program
    std::filesystem::current_path(saved_, ignored);
}

void WriteFile(const std::string &path, const Bytes &data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error("cannot write " + path);
    f.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

Bytes ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool IsDir(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == S_IFDIR;
}

std::string CorpusFile(const std::string &name) {
    std::string p = std::string(TORVASK_SHARED_DIR) + "/corpus/" + name;
    // An empty name tells the caller the corpus is absent, so the test can skip.
    return FileExists(p) ? p : std::string();
}

std::string ShortCopy(const std::string &file, const TempDir &dir, const std::string &name) {
    // Goes through TempDir::operator/, giving `dir`'s path, a slash and `name`.
    const std::string copy = dir / name;
    WriteFile(copy, ReadFile(file));
    return copy;
}

std::vector<std::string> CorpusFiles() {
    std::vector<std::string> out;
    std::string dir = std::string(TORVASK_SHARED_DIR) + "/corpus";
    auto take = [&](const std::string &n) {
        // Requiring more than four characters excludes a bare ".zip". Only the all-lower and
        // all-upper extensions match.
        if (n.size() > 4) {
            std::string ext = n.substr(n.size() - 4);
            if (ext == ".zip" || ext == ".ZIP") out.push_back(dir + "/" + n);
        }
    };
#ifdef _WIN32
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "/*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) take(fd.cFileName);
        } while (FindNextFileA(h, &fd));
        FindClose(h);
    }
#else
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *ent = readdir(d)) take(ent->d_name);
        closedir(d);
    }
#endif
    // Sorted, so the tests run in the same order whatever order the directory listing returns.
    std::sort(out.begin(), out.end());
    return out;
}

std::string Run(const std::string &command, int *status) {
    std::string out;
#ifdef _WIN32
    FILE *p = _popen(command.c_str(), "rb");
#else
    // Only standard output is captured; standard error passes through unless the command redirects
    // it.
    FILE *p = popen(command.c_str(), "r");
#endif
    if (p == nullptr) {
        if (status) *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
#ifdef _WIN32
    int rc = _pclose(p);
#else
    int rc = pclose(p);
#endif
    // This is pclose's raw value, which on POSIX is a wait status, not the exit code itself; zero
    // still means success.
    if (status) *status = rc;
    return out;
}

std::string Quote(const std::string &s) {
    std::string q = "'";
    for (char c : s) {
        // Each quote closes the quoted run, adds an escaped quote and reopens it, so it's becomes
        // 'it'\''s'.
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

Bytes RandomBytes(size_t n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    Bytes b(n);
    // Each byte keeps the low 8 bits of one 64-bit draw, so the same seed gives the same bytes.
    for (auto &x : b) x = static_cast<uint8_t>(rng());
    return b;
}

Bytes TextLike(size_t n, uint64_t seed) {
    static const char *words[] = {"the ", "archive ", "entry ", "of ", "data ", "window ", "code ", "and ",
                                  "deflate ", "tree ", "length ", "distance ", "\n", "zip ", "torvask ", "a "};
    std::mt19937_64 rng(seed);
    Bytes b;
    b.reserve(n);
    while (b.size() < n) {
        // There are 16 words, and the last one is cut off when it would pass `n`, so the result is
        // exactly `n` bytes.
        const char *w = words[rng() % 16];
        for (const char *p = w; *p && b.size() < n; ++p) b.push_back(static_cast<uint8_t>(*p));
    }
    return b;
}

}  // namespace testkit
