/*
 * Keeps one scratch folder per process and removes it at exit through a handler that ScratchDir
 * registers when it first makes the folder. CheckNoFileLeftOpen uses that folder's path as a
 * prefix when it looks through the process's open descriptors. Fail reports on standard error and
 * aborts.
 */
#include "fuzzkit.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fuzzkit {
namespace {

// Empty until ScratchDir first runs, so RemoveScratch removes nothing when no folder was made.
std::string scratch;

// Depth first: whatever opens as a folder has its children removed before rmdir; anything else is
// unlinked.
void RemoveTree(const std::string &path) {
    if (DIR *dir = opendir(path.c_str())) {
        while (dirent *e = readdir(dir)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            RemoveTree(path + "/" + e->d_name);
        }
        closedir(dir);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

void RemoveScratch() {
    if (!scratch.empty()) RemoveTree(scratch);
}

}  // namespace

const std::string &ScratchDir() {
    if (scratch.empty()) {
        struct stat st;
        std::string base = (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode)) ? "/dev/shm" : "/tmp";
        std::string pattern = base + "/tvfz-XXXXXX";
        // mkdtemp fills in the six X's in place, so pattern holds the made path afterwards.
        if (mkdtemp(pattern.data()) == nullptr) Fail("cannot make a scratch folder");
        scratch = pattern;
        std::atexit(RemoveScratch);
    }
    return scratch;
}

std::string ScratchPath(const char *name) { return ScratchDir() + "/" + name; }

void RemovePath(const std::string &path) {
    // unlink fails on a folder, which then falls through to rmdir; the errors of both are ignored,
    // which covers an absent path.
    if (unlink(path.c_str()) != 0) rmdir(path.c_str());
}

void CheckNoFileLeftOpen() {
    // Only the library opens files in the scratch folder, and it must close
    // each before its call returns.
    const std::string &prefix = ScratchDir();
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) return;  // no /proc: nothing to look at
    bool left_open = false;
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        char target[512];
        ssize_t n = readlinkat(dirfd(dir), e->d_name, target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (std::strncmp(target, prefix.c_str(), prefix.size()) == 0) left_open = true;
    }
    closedir(dir);
    if (left_open) Fail("a file was left open");
}

void Fail(const char *what) {
    std::fprintf(stderr, "torvask fuzz: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

}  // namespace fuzzkit
