// Output path creation. The walk composes each level's path from the root it
// starts at and asks the file system about it, instead of changing the
// process's current directory: other threads of the host may depend on it.
#include "extract/out_path.h"

#include <cstring>

#include "platform/platform.h"

namespace torvask {
char *NextPathToken(char *string, char separator, char **rest) noexcept {
    if (string != nullptr) *rest = string;
    char *token = *rest;
    if (token == nullptr) return nullptr;
    // By characters: a double-byte character's trail byte may equal the separator.
    size_t end = 0;
    while (token[end] != '\0' && token[end] != separator) end = platform::NextChar(token + end) - token;
    if (token[end] != '\0') {
        token[end] = '\0';
        *rest = token + end + 1;
    } else {
        *rest = nullptr;
    }
    return token;
}

void MakeOutputPath(const char *output) noexcept {
    if (!platform::NameFits(output)) return;
    // Work copy with one separator, so that '/' splits levels just as '\' does.
    char work[platform::MAX_NAME_LENGTH + 1];
    std::strcpy(work, output);
    const char *file_part = nullptr;
    for (char *p = work; *p != '\0'; p += platform::NextChar(p) - p) {
        if (!platform::IsSeparator(*p)) continue;
        *p = '\\';
        file_part = p + 1;
    }

    // The path walked so far, in the system's form; each level is appended.
    const char sep = platform::PathSeparator();
    char path[2 * (platform::MAX_NAME_LENGTH + 1)] = "";
    size_t len = 0;

    const size_t root = platform::NamespaceRoot(work);
    if (root == platform::NO_WALKABLE_ROOT) return;
    char *rest = nullptr;
    char *token = NextPathToken(work + root, '\\', &rest);
    if (root > 0) {
        // A share or a device-namespace drive: the walk starts behind it.
        std::memcpy(path, work, root);
        path[root] = '\0';
        len = root;
    } else if (token[0] != '\0' && token[1] == ':') {
        // A drive: the walk starts at its root, and whatever follows the ':'
        // in this first token is not walked. No such drive: nothing to make.
        if (!platform::DriveExists(token[0])) return;
        path[0] = token[0];
        path[1] = ':';
        path[2] = sep;
        len = 3;
        token = NextPathToken(nullptr, '\\', &rest);
    } else if (token[0] == '\0' && rest != nullptr) {
        // A leading separator names the root.
        path[0] = sep;
        len = 1;
        token = NextPathToken(nullptr, '\\', &rest);
    }

    // Each root ends in a separator. Whether a level was appended is tracked,
    // not read from the path's last byte: a double-byte character may end in 0x5C.
    bool after_level = false;
    while (token != nullptr && token != file_part) {
        size_t n = std::strlen(token);
        if (n > 0) {  // an empty level (two separators in a row) changes nothing
            size_t at = len;
            if (after_level) path[at++] = sep;
            after_level = true;
            std::memcpy(path + at, token, n);
            path[at + n] = '\0';
            if (!platform::IsDirectory(path)) {
                if (!platform::MakeDirectory(path) || !platform::IsDirectory(path)) return;
            }
            len = at + n;
        }
        token = NextPathToken(nullptr, '\\', &rest);
    }
}

}  // namespace torvask
