// Walks a whole archive through the exports, for the directory tests.
#ifndef TORVASK_TESTS_DIRWALK_H
#define TORVASK_TESTS_DIRWALK_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "torvask.h"

namespace testkit {

// The record is packed: kept in a plain vector, every copy but the first
// would have misaligned fields, and EXPECT_EQ binds references to them
// (undefined behaviour that the sanitizer build stops on).
struct alignas(8) AlignedEntry : ZIPDIRENTRY {};

struct Walk {
    int16_t first = 0;                  // GETFIRSTINZIP's result
    int16_t last = 0;                   // the result that ended the walk
    std::vector<AlignedEntry> entries;  // the record after each DIR_OK
};

// A record's field by value: the checks of the test framework take
// references, which a field of the packed record cannot give aligned.
template <typename T>
T Value(T field) {
    return field;
}

// Walks the archive through the exports to its end. Stops after `limit`
// entries (a walk that would not end), releasing the walk; `last` is then DIR_OK.
inline Walk WalkArchive(const std::string &path, size_t limit = SIZE_MAX) {
    Walk w;
    ZIPDIRENTRY record{};
    w.first = w.last = GETFIRSTINZIP(path.c_str(), &record);
    while (w.last == DIR_OK) {
        w.entries.push_back(AlignedEntry{record});
        if (w.entries.size() >= limit) {
            CLOSEZIPFILE(&record);
            break;
        }
        w.last = GETNEXTINZIP(&record);
    }
    return w;
}

}  // namespace testkit

#endif
