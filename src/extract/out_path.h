// Making the directories of an output path. Internal header, not API.
#ifndef TORVASK_EXTRACT_OUT_PATH_H
#define TORVASK_EXTRACT_OUT_PATH_H

namespace torvask {

// Splits a string in place at `separator`: the first call takes the string,
// later calls take null and go on where the last one stopped (state in
// *rest). Runs of separators give empty tokens; null after the last token.
// Steps by characters, so a double-byte character never ends a token.
char *NextPathToken(char *string, char separator, char **rest) noexcept;

// Walks the directories that `output` names, level by level, entering those
// that exist and making those that don't; stops at the first level that can
// be neither. The part after the last separator ('\' or '/') is the file and
// is not made. A leading drive ("c:") or separator starts at that root; a
// drive that does not exist ends the walk. On Win32 a share or a
// device-namespace drive ("\\server\share\", "\\?\X:\") is a root as well.
// Separators are found character by character. Changes no current directory.
void MakeOutputPath(const char *output) noexcept;

}  // namespace torvask

#endif
