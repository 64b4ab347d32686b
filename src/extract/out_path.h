// Making the directories of an output path. Internal header, not API.
#ifndef TORVASK_EXTRACT_OUT_PATH_H
#define TORVASK_EXTRACT_OUT_PATH_H

namespace torvask {

// Splits a string in place at `separator`: the first call takes the string,
// later calls take null and go on where the last one stopped (state in
// *rest). Runs of separators give empty tokens; null after the last token.
char *NextPathToken(char *string, char separator, char **rest) noexcept;

// Walks the directories that `output` names, level by level, entering those
// that exist and making those that don't; stops at the first level that can
// be neither. The part after the last separator ('\' or '/') is the file and
// is not made. A leading drive ("c:") or separator starts at that root; a
// drive that does not exist ends the walk. Changes no current directory.
void MakeOutputPath(const char *output) noexcept;

}  // namespace torvask

#endif
