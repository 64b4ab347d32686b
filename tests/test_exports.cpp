// The exported constants and the method set that extraction accepts.
#include <gtest/gtest.h>

#include "extract/driver.h"
#include "torvask.h"

TEST(Exports, VersionWordAndMethodSet) {
    EXPECT_EQ(GETUNZIPDLLVERSION(), 0x0102);
    // Bit n stands for method n, so 0x143 sets bits 0, 1, 6 and 8: stored, shrunk, imploded and
    // deflated, the methods that the other tests extract.
    EXPECT_EQ(GETSUPPORTEDMETHODS(), 0x00000143u);
    EXPECT_EQ(torvask::SupportedMethodSet(), GETSUPPORTEDMETHODS());
    EXPECT_EQ(WEP(0), 1);
}

TEST(Exports, RecordIs107PackedBytes) {
    // The offsets pin the packed layout field by field, so padding added anywhere would shift
    // them.
    EXPECT_EQ(sizeof(ZIPDIRENTRY), 107u);
    EXPECT_EQ(offsetof(ZIPDIRENTRY, DateTime), 8u);
    EXPECT_EQ(offsetof(ZIPDIRENTRY, HeaderPos), 20u);
    EXPECT_EQ(offsetof(ZIPDIRENTRY, EntryName), 24u);
    EXPECT_EQ(offsetof(ZIPDIRENTRY, Method), 104u);
    EXPECT_EQ(offsetof(ZIPDIRENTRY, DosAttributes), 106u);
}

TEST(Exports, NullRecordsAreRefused) {
    EXPECT_EQ(GETFIRSTINZIP("x.zip", nullptr), DIR_OPEN_FAILED);
    EXPECT_EQ(GETNEXTINZIP(nullptr), DIR_END);
    // This passes only if closing a null record returns without crashing.
    CLOSEZIPFILE(nullptr);
}
