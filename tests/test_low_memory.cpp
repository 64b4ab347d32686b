// Low memory: every allocation that a call makes may fail, the first
// extraction on a new thread included (it makes that thread's message queue).
// Each is failed in turn: the call returns a code, never aborts, and leaves
// no output behind; a call whose failed allocation was only a speed-up may
// still succeed, with the right bytes. Before, the queue's allocation aborted
// the process and left an empty output.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "extract_fixture.h"
#include "implode_encoder.h"
#include "live_allocations.h"
#include "shrink_encoder.h"
#include "deflate_streams.h"
#include "testkit.h"
#include "torvask.h"

namespace {

using testkit::Bytes;

// Runs `call` on a new thread with its n-th allocation failing; whether the
// call reached that allocation comes back in *reached.
template <class Call>
int OnNewThreadFailing(long n, bool *reached, Call call) {
    int result = 0;
    std::thread t([&] {
        live_allocations::thread_fail_countdown = n;
        result = call();
        *reached = live_allocations::thread_fail_countdown < 0;
        live_allocations::thread_fail_countdown = -1;
    });
    t.join();
    return result;
}

// A deflate stream with a fixed block and a dynamic one, each with a match.
Bytes TwoBlockDeflate(Bytes *plain) {
    using namespace deflate_streams;
    Stream s;
    s.Header(false, 1);
    for (char c : std::string("low memory, low memory")) s.Literal(FixedLiteralCode(), static_cast<uint8_t>(c));
    s.Match(FixedLiteralCode(), FixedDistanceCode(), 20, 12);
    s.End(FixedLiteralCode());
    s.DynamicHeader(true, FixedLiteralCode(), FixedDistanceCode());
    for (char c : std::string("and then some")) s.Literal(FixedLiteralCode(), static_cast<uint8_t>(c));
    s.Match(FixedLiteralCode(), FixedDistanceCode(), 30, 40);
    s.End(FixedLiteralCode());
    *plain = s.plain.Output();
    return s.Finish();
}

testkit::ZipEntry Compressed(const char *name, uint16_t method, const Bytes &data, const Bytes &plain) {
    testkit::ZipEntry e;
    e.name = name;
    e.method = method;
    e.stored_data = data;
    e.plain = plain;
    return e;
}

TEST(LowMemory, EveryAllocationOfAFirstExtractionOnANewThread) {
    const Bytes text = testkit::TextLike(20000, 5);
    Bytes deflated_plain;
    const Bytes deflated = TwoBlockDeflate(&deflated_plain);
    const std::vector<testkit::ZipEntry> entries = {
        testkit::Stored("stored", testkit::RandomBytes(3000, 3)),
        Compressed("shrunk", 1, testkit::Shrink(text), text),
        testkit::ImplodedEntry("imploded", text, true, true),
        Compressed("deflated", 8, deflated, deflated_plain),
    };
    extract_fixture::Scene scene;
    const testkit::ZipLayout zip = testkit::BuildZip(entries);
    scene.Write(zip);

    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(entries[i].name);
        bool reached = true;
        long n = 0;
        for (; reached; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n));
            const long live = live_allocations::live.load();
            const int result = OnNewThreadFailing(n, &reached, [&] { return scene.Extract(zip.header_pos[i]); });
            EXPECT_EQ(live_allocations::live.load(), live) << "the call kept memory";
            if (result == UZ_OK) {
                EXPECT_EQ(testkit::ReadFile(scene.output), entries[i].plain);
                std::remove(scene.output.c_str());
            } else {
                EXPECT_TRUE(reached) << "failed with " << result << " although every allocation succeeded";
                EXPECT_NE(result, UZ_CRC_ERROR);
                EXPECT_FALSE(testkit::FileExists(scene.output)) << "code " << result << " left an output";
            }
        }
        EXPECT_GT(n, 1) << "no allocation was failed";
    }
}

// A walk gives -1 when it cannot get its memory; ISZIP needs none.
TEST(LowMemory, EveryAllocationOfAWalk) {
    extract_fixture::Scene scene;
    scene.Write(testkit::BuildZip({testkit::Stored("a", testkit::RandomBytes(10, 1))}));
    bool reached = true;
    for (long n = 0; reached; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        const int result = OnNewThreadFailing(n, &reached, [&] {
            ZIPDIRENTRY record{};
            const int first = GETFIRSTINZIP(scene.archive.c_str(), &record);
            CLOSEZIPFILE(&record);
            return first;
        });
        EXPECT_EQ(result, reached ? DIR_OPEN_FAILED : DIR_OK);
    }
    bool allocated = false;
    EXPECT_EQ(OnNewThreadFailing(0, &allocated, [&] { return int{ISZIP(scene.archive.c_str())}; }), 1);
    EXPECT_FALSE(allocated);
}

}  // namespace
