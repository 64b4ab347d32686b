// Peak resident memory of one extraction: the process's peak before the call
// (library loaded, nothing extracted) and after it, in KB.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

#include "torvask.h"

namespace {
long PeakKb() {
    struct rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}
}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_rss ARCHIVE OUTPUT\n");
        return 2;
    }
    (void)GETUNZIPDLLVERSION();
    const long before = PeakKb();
    const int r = UNZIPFILE(argv[1], argv[2], 0, nullptr, 0);
    const long after = PeakKb();
    std::printf("result %d, peak RSS %ld KB before, %ld KB after, %ld KB more\n", r, before, after, after - before);
    return r == UZ_OK ? 0 : 1;
}
