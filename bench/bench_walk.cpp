// A small caller for the directory walk: GETFIRSTINZIP, then GETNEXTINZIP to
// the end, printing the number of entries (the names are not printed, so
// that the terminal is not what gets timed).
#include <cstdio>
#include <cstring>

#include "torvask.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_walk ARCHIVE\n");
        return 2;
    }
    ZIPDIRENTRY record;
    std::memset(&record, 0, sizeof record);
    long entries = 0;
    size_t name_bytes = 0;
    for (int16_t r = GETFIRSTINZIP(argv[1], &record); r == DIR_OK; r = GETNEXTINZIP(&record)) {
        ++entries;
        name_bytes += std::strlen(record.EntryName);
    }
    std::printf("%ld entries, %zu name bytes\n", entries, name_bytes);
    return entries > 0 ? 0 : 1;
}
