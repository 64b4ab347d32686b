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
    char *end = std::strchr(token, separator);
    if (end != nullptr) {
        *end = '\0';
        *rest = end + 1;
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
    for (char *p = work; *p; ++p)
        if (*p == '/') *p = '\\';
    const char *file_part = std::strrchr(work, '\\');
    file_part = file_part ? file_part + 1 : nullptr;

    // The path walked so far, in the system's form; each level is appended.
    const char sep = platform::PathSeparator();
    char path[2 * (platform::MAX_NAME_LENGTH + 1)] = "";
    size_t len = 0;

    char *rest = nullptr;
    char *token = NextPathToken(work, '\\', &rest);
    if (token[0] != '\0' && token[1] == ':') {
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

    while (token != nullptr && token != file_part) {
        size_t n = std::strlen(token);
        if (n > 0) {  // an empty level (two separators in a row) changes nothing
            size_t at = len;
            if (at > 0 && path[at - 1] != sep) path[at++] = sep;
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
