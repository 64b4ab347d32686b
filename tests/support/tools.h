// The one probe for the independent tools that the cross-checks compare the
// library with: Info-ZIP's zip, unzip and zipinfo, and python3 with its zlib.
// scripts/setup installs them, so where the environment variable CI is set a
// missing tool fails the test instead of letting it skip: a cross-check that
// quietly does not run checks nothing.
#ifndef TORVASK_TESTS_TOOLS_H
#define TORVASK_TESTS_TOOLS_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>

#include "testkit.h"

namespace testkit {

inline bool InCi() {
    const char *ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0';
}

// True when every tool named is on the PATH. A missing one is a failure of
// the calling test under CI; elsewhere the caller skips or narrows its check.
// The Windows lane runs under Wine, where none of these POSIX programs can be
// called: there the answer is false, never a failure.
inline bool HaveTools(std::initializer_list<const char *> tools) {
#ifdef _WIN32
    (void)tools;
    return false;
#else
    std::string missing;
    for (const char *tool : tools) {
        int status = 0;
        Run(std::string("command -v ") + tool + " >/dev/null 2>&1", &status);
        if (status != 0) missing += std::string(missing.empty() ? "" : ", ") + tool;
    }
    if (missing.empty()) return true;
    if (InCi()) ADD_FAILURE() << "missing under CI (scripts/setup installs it): " << missing;
    return false;
#endif
}

}  // namespace testkit

#endif
