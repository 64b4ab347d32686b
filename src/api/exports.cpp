// The library's face: each export hands its arguments to its body unchanged
// and returns the body's result. Nothing is thrown across this boundary.
//
// Start-up: the engine's state is the busy flag and the tick of the last
// message pump, both zero from static initialisation; loading opens nothing
// and allocates nothing, so it cannot fail.
#include "directory/is_zip.h"
#include "directory/walk.h"
#include "extract/driver.h"
#include "torvask.h"

namespace {
// Major version in the high byte, minor in the low one: 0x0102 for 1.2.
constexpr uint16_t VERSION_WORD = TORVASK_VERSION_MAJOR << 8 | TORVASK_VERSION_MINOR;
static_assert(torvask::SupportedMethodSet() == TORVASK_METHOD_SET);
}  // namespace

extern "C" {

TORVASK_EXPORT uint16_t TORVASK_CALL GETUNZIPDLLVERSION(void) { return VERSION_WORD; }

TORVASK_EXPORT int16_t TORVASK_CALL GETFIRSTINZIP(const char *archive, ZIPDIRENTRY *record) {
    if (record == nullptr) return DIR_OPEN_FAILED;
    return torvask::OpenDirectory(archive, *record);
}

TORVASK_EXPORT int16_t TORVASK_CALL GETNEXTINZIP(ZIPDIRENTRY *record) {
    if (record == nullptr) return DIR_END;
    return torvask::NextDirectoryEntry(*record);
}

TORVASK_EXPORT void TORVASK_CALL CLOSEZIPFILE(ZIPDIRENTRY *record) {
    if (record != nullptr) torvask::CloseDirectory(*record);
}

TORVASK_EXPORT uint8_t TORVASK_CALL ISZIP(const char *name) { return torvask::LooksLikeZip(name); }

TORVASK_EXPORT uint32_t TORVASK_CALL GETSUPPORTEDMETHODS(void) { return torvask::SupportedMethodSet(); }

TORVASK_EXPORT int16_t TORVASK_CALL UNZIPFILE(const char *archive, const char *output, uint32_t header_pos,
                                              void *window, uint16_t notify) {
    return torvask::ExtractEntry(archive, output, header_pos, window, notify);
}

// The exit procedure: no exit work is registered, and nothing is freed here (a
// walk that a caller never released keeps its buffer).
TORVASK_EXPORT int16_t TORVASK_CALL WEP(int16_t) { return 1; }

}  // extern "C"
