// A program linked against torvask's import library, as a C or C++ caller
// compiled with torvask.h links: the names it asks for must be the DLL's.
#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

#include "torvask.h"

TEST(ImportLibrary, CallsReachTheDll) {
    EXPECT_NE(GetModuleHandleA("torvask.dll"), nullptr);
    EXPECT_EQ(GETUNZIPDLLVERSION(), 0x0102);
    EXPECT_EQ(GETSUPPORTEDMETHODS(), 0x00000143u);
    EXPECT_EQ(WEP(0), 1);
    ZIPDIRENTRY record{};
    EXPECT_EQ(GETFIRSTINZIP("no such archive.zip", &record), DIR_OPEN_FAILED);
    EXPECT_EQ(GETNEXTINZIP(&record), DIR_END);
    CLOSEZIPFILE(&record);
    EXPECT_EQ(ISZIP("no such archive.zip"), 0);
    EXPECT_EQ(UNZIPFILE("no such archive.zip", "out.bin", 0, nullptr, 0), UZ_READ_ERROR);
}

// The version resource that Explorer and installers read states the version
// that GETUNZIPDLLVERSION gives.
TEST(ImportLibrary, VersionResourceMatchesTheVersionWord) {
    char path[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(GetModuleHandleA("torvask.dll"), path, MAX_PATH), 0u);
    DWORD unused = 0;
    DWORD size = GetFileVersionInfoSizeA(path, &unused);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, info.data()));
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void **>(&fixed), &length));
    ASSERT_GE(length, sizeof *fixed);
    EXPECT_EQ(HIWORD(fixed->dwFileVersionMS) << 8 | LOWORD(fixed->dwFileVersionMS), GETUNZIPDLLVERSION());
}
