// A walk released from another thread while it steps: outside the contract
// (one record, one thread), but it must never read or write freed memory. The
// sanitize lane runs this under AddressSanitizer, which reports any use of the
// buffer or, capped, of its archive after they were freed.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "directory/dir_buffers.h"
#include "dirwalk.h"
#include "testkit.h"
#include "torvask.h"

namespace {

using testkit::ZipEntry;

// Entries whose central headers are `header_length` bytes long.
testkit::Bytes ArchiveOf(size_t count, size_t header_length) {
    std::vector<ZipEntry> entries;
    for (size_t i = 0; i < count; ++i) {
        std::string name = "entry" + std::to_string(i);
        ZipEntry e = testkit::Stored(name, testkit::ToBytes(name));
        e.comment.assign(header_length - 46 - name.size(), 'c');
        entries.push_back(e);
    }
    return testkit::BuildZip(entries).bytes;
}

// One thread steps a record through the walk while the main thread closes a
// copy of it once the walker has begun its step number `close_at`. Headers of
// 40000 bytes make every step of the capped walk a refill (a memmove and a
// read into the buffer), so most closes land inside one.
TEST(DirectoryThreads, CloseDuringAStepOnAnotherThread) {
    struct Case {
        const char *what;
        size_t entries, header_length;
    } const cases[] = {
        {"whole", 400, 100},
        {"capped, a refill every step", 40, 40000},
    };
    testkit::TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir / "a.zip";
        testkit::WriteFile(path, ArchiveOf(c.entries, c.header_length));
        const size_t held_before = torvask::HeldDirectoryBuffers();
        int wrong = 0;
        for (size_t round = 0; round < 300; ++round) {
            ZIPDIRENTRY walker{};
            ASSERT_EQ(GETFIRSTINZIP(path.c_str(), &walker), DIR_OK);
            ZIPDIRENTRY closer = walker;
            const size_t close_at = 1 + round % (c.entries - 1);
            std::atomic<size_t> steps{0};
            int16_t last = DIR_OK;
            size_t delivered = 1;
            std::thread t([&] {
                for (;;) {
                    steps.fetch_add(1);
                    last = GETNEXTINZIP(&walker);
                    if (last != DIR_OK) break;
                    ++delivered;
                }
            });
            while (steps.load() < close_at) std::this_thread::yield();
            CLOSEZIPFILE(&closer);
            t.join();
            // The walk ended with 1 within the steps it had, stays ended, and
            // nothing is held.
            if (last != DIR_END || delivered > c.entries || GETNEXTINZIP(&walker) != DIR_END ||
                torvask::HeldDirectoryBuffers() != held_before)
                ++wrong;
        }
        EXPECT_EQ(wrong, 0);
    }
}

}  // namespace
