// A program linked against torvask's import library, as a C or C++ caller
// compiled with torvask.h links: the names it asks for must be the DLL's.
#include <gtest/gtest.h>

#include <windows.h>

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
