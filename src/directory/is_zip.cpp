// ISZIP: a quick look at a file, without reading the archive's directory.
// The name is screened first, so that programs and names without an extension
// are never opened; then the file must be no directory and must start with a
// local-header signature.
#include "directory/is_zip.h"

#include <cstring>

#include "format/zip_format.h"
#include "platform/platform.h"

namespace torvask {

uint8_t LooksLikeZip(const char *name) noexcept {
    // Longer or empty names are refused, never cut: a cut name could name
    // another file.
    if (!platform::NameFits(name)) return 0;

    // The screen looks at the whole name, folders included, and the ".exe"
    // test is exact: "A.EXE" passes it and is judged by its first bytes.
    if (std::strchr(name, '.') == nullptr) return 0;
    if (std::strstr(name, ".exe") != nullptr) return 0;

    // One trailing backslash is dropped; a second one, or a '/', stays. The
    // last character is looked at, not the last byte: a double-byte
    // character may end in 0x5C.
    char copy[platform::MAX_NAME_LENGTH + 1];
    std::strcpy(copy, name);
    const char *last = platform::LastChar(copy);
    if (*last == '\\') copy[last - copy] = '\0';

    // Asked of the file system, not found by changing the current directory:
    // other threads of the host rely on it.
    if (platform::IsDirectory(copy)) return 0;

    platform::File file = platform::File::OpenRead(copy);
    if (!file.IsOpen()) return 0;
    uint8_t signature[4];
    platform::IoCount got = file.Read(signature, sizeof signature);
    bool is_zip = got.ok && got.count == sizeof signature && Le32(signature) == LOCAL_HEADER_SIGNATURE;
    file.Close();  // a failure to close changes nothing that was read
    return is_zip ? 1 : 0;
}

}  // namespace torvask
