/* A program that uses torvask as an integrator builds it: it lists an archive
   and extracts one entry of it.
     consumer ARCHIVE ENTRY OUTPUT    (ENTRY as the walk gives it: '\' between levels)
   Exit status 0 when the entry came out, 1 when it did not, 2 on wrong use. */
#include <stdio.h>
#include <string.h>

#include <torvask.h>

int main(int argc, char **argv) {
    ZIPDIRENTRY e;
    int16_t rc, result = -100;
    unsigned version = GETUNZIPDLLVERSION();

    if (argc != 4) {
        fprintf(stderr, "usage: consumer ARCHIVE ENTRY OUTPUT\n");
        return 2;
    }
    /* The header the program was built with and the library it runs with. */
    printf("torvask %u.%u\n", version >> 8, version & 0xFFu);
    if (version != (TORVASK_VERSION_MAJOR << 8 | TORVASK_VERSION_MINOR)) {
        fprintf(stderr, "header %d.%d, library %u.%u\n", TORVASK_VERSION_MAJOR, TORVASK_VERSION_MINOR, version >> 8,
                version & 0xFFu);
        return 1;
    }
    memset(&e, 0, sizeof e);
    for (rc = GETFIRSTINZIP(argv[1], &e); rc == DIR_OK; rc = GETNEXTINZIP(&e)) {
        printf("%10lu %s\n", (unsigned long)e.UnpackedSize, e.EntryName);
        if (strcmp(e.EntryName, argv[2]) == 0) result = UNZIPFILE(argv[1], argv[3], e.HeaderPos, NULL, 0);
    }
    if (rc != DIR_END) {
        fprintf(stderr, "%s: walk ended with %d\n", argv[1], rc);
        return 1;
    }
    printf("%s: %d\n", argv[2], result);
    return result == UZ_OK ? 0 : 1;
}
