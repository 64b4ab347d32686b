// Runs a fuzz target over saved inputs without libFuzzer: every file named,
// and every file in every folder named, in name order. Used by ctest to replay
// the seed and regression corpus under the sanitizers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

#include "fuzzkit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

void Collect(const std::string &path, std::vector<std::string> *files) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        files->push_back(path);
        return;
    }
    std::vector<std::string> names;
    if (DIR *dir = opendir(path.c_str())) {
        while (dirent *e = readdir(dir))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) Collect(path + "/" + name, files);
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        size_t before = files.size();
        Collect(argv[i], &files);
        if (files.size() == before) {
            std::fprintf(stderr, "no inputs in %s\n", argv[i]);
            return 2;
        }
    }
    std::vector<uint8_t> data;
    for (const std::string &path : files) {
        data = testkit::ReadFile(path);
        std::fprintf(stderr, "replay %s (%zu bytes)\n", path.c_str(), data.size());
        LLVMFuzzerTestOneInput(data.data(), data.size());
    }
    std::printf("replayed %zu inputs\n", files.size());
    return 0;
}
