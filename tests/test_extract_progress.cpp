// Progress notices, cancel and the busy guard of UNZIPFILE, seen through the
// POSIX stand-in for the window calls (torvask_posix.h): which percentages a
// window receives and when, what its answer does, the cancel key, the message
// pump, a second call made while one runs, and the age at which a left-over
// busy flag is taken over. The Windows lane checks the same on real windows.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <cstdint>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "extract/driver.h"
#include "extract_fixture.h"
#include "platform/platform.h"
#include "stream/progress.h"
#include "stream/reader.h"
#include "torvask_posix.h"

namespace {

using extract_fixture::Scene;
using extract_fixture::StoredOf;
using testkit::Bytes;

constexpr uint16_t NOTICE_ID = 0x4242;
constexpr uint16_t CANCEL_KEY = 0x1B;  // VK_ESCAPE
constexpr uint32_t OTHER_MESSAGE = 0x0400;

// What the receiving window saw, and how it answers: `answer` may rewrite the
// word of the notice with the given index.
struct Receiver {
    std::vector<uint16_t> notices;
    std::vector<uintptr_t> ids;
    std::vector<uint32_t> others;
    std::function<void(size_t index, uint16_t *word)> answer;
};
Receiver *receiver = nullptr;

intptr_t ReceiverProc(void *, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    if (message != TORVASK_WM_COMMAND) {
        receiver->others.push_back(message);
        return 0;
    }
    auto *word = reinterpret_cast<uint16_t *>(lparam);
    receiver->notices.push_back(*word);
    receiver->ids.push_back(wparam);
    if (receiver->answer) receiver->answer(receiver->notices.size() - 1, word);
    return 0;
}

class Progress : public ::testing::Test {
protected:
    void SetUp() override {
        receiver = &seen;
        window = TvCreateWindow(ReceiverProc, 0);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override {
        TvDestroyWindow(window);
        TvSetKeyDown(CANCEL_KEY, 0);
        receiver = nullptr;
    }
    // A stored entry of `size` bytes extracted with notices to the window.
    int ExtractStored(size_t size, void *to = nullptr, uint16_t notify = NOTICE_ID) {
        content = testkit::RandomBytes(size, size);
        zip = testkit::BuildZip({testkit::Stored("e.bin", content)});
        scene.Write(zip);
        return scene.Extract(zip.header_pos[0], to, notify);
    }
    bool OutputIsContent() const {
        return testkit::FileExists(scene.output) && testkit::ReadFile(scene.output) == content;
    }

    Receiver seen;
    void *window = nullptr;
    Scene scene;
    Bytes content;
    testkit::ZipLayout zip;
};

// One notice per chunk whose percentage changed, then the driver's final 100.
TEST_F(Progress, StoredNoticesThenTheFinalHundred) {
    struct Case {
        size_t size;
        std::vector<uint16_t> notices;
    };
    const Case cases[] = {
        {0, {100}},
        {1, {100, 100}},
        {32768, {100, 100}},
        {32769, {99, 100, 100}},
        {40000, {81, 100, 100}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        seen = Receiver();
        EXPECT_EQ(ExtractStored(c.size, window), UZ_OK);
        EXPECT_EQ(seen.notices, c.notices);
        EXPECT_EQ(seen.ids, std::vector<uintptr_t>(c.notices.size(), NOTICE_ID));
        EXPECT_TRUE(OutputIsContent());
    }
}

// A compressed entry is reported at its input refills, before each read of
// 2048 bytes: 10000 bytes give 20, 40, 61 and 81; one of at most 2045 bytes
// needs no second read and gets only the final notice, and so does one whose
// size follows its data (the percentage of 0x7FFFFFFF stays 0).
TEST_F(Progress, DeflatedNotices) {
    struct Case {
        size_t compressed;
        uint16_t flags;
        std::vector<uint16_t> notices;
    };
    const Case cases[] = {
        {10000, 0, {20, 40, 61, 81, 100}},
        {2045, 0, {100}},
        {10000, 8, {100}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.compressed << " flags " << c.flags);
        seen = Receiver();
        content = testkit::RandomBytes(c.compressed - 5, 3);  // one stored block: 5 bytes of header
        testkit::ZipEntry e;
        e.name = "d";
        e.method = 8;
        e.flags = c.flags;
        e.stored_data = extract_fixture::DeflateStoredBlocks(content);
        e.plain = content;
        if (c.flags & 8) {
            const uint32_t crc = testkit::Crc32(content);
            e.zero_local_sizes = true;
            e.after_data = {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc >> 16),
                            static_cast<uint8_t>(crc >> 24)};
        }
        scene.Write(testkit::BuildZip({e}));
        const int result = scene.Extract(0, window, NOTICE_ID);
        EXPECT_EQ(result, UZ_OK);
        EXPECT_EQ(seen.notices, c.notices);
        EXPECT_TRUE(OutputIsContent());
    }
}

TEST_F(Progress, NoWindowNoNotice) {
    EXPECT_EQ(ExtractStored(40000, nullptr, NOTICE_ID), UZ_OK);
    EXPECT_TRUE(seen.notices.empty());
    EXPECT_TRUE(OutputIsContent());
}

// Only PROGRESS_CANCEL written into a decoder's notice cancels, also into the
// one after the last chunk; the final notice cannot cancel.
TEST_F(Progress, AnswerToANotice) {
    struct Case {
        const char *what;
        size_t notice;
        uint16_t value;
        int result;
        std::vector<uint16_t> notices;
    };
    const Case cases[] = {
        {"cancel at 81", 0, PROGRESS_CANCEL, UZ_CANCELLED, {81}},
        {"cancel after the last chunk", 1, PROGRESS_CANCEL, UZ_CANCELLED, {81, 100}},
        {"cancel the final notice", 2, PROGRESS_CANCEL, UZ_OK, {81, 100, 100}},
        {"0 is no cancel", 0, 0, UZ_OK, {81, 100, 100}},
        {"0xFFFE is no cancel", 1, 0xFFFE, UZ_OK, {81, 100, 100}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        seen = Receiver();
        seen.answer = [&c](size_t index, uint16_t *word) {
            if (index == c.notice) *word = c.value;
        };
        EXPECT_EQ(ExtractStored(40000, window), c.result);
        EXPECT_EQ(seen.notices, c.notices);
        if (c.result == UZ_OK) {
            EXPECT_TRUE(OutputIsContent());
        } else {
            EXPECT_FALSE(testkit::FileExists(scene.output));
        }
    }
}

// A second extraction asked for from inside a notice is refused at once and
// touches nothing; the running one completes. A directory walk is no
// extraction and works there.
TEST_F(Progress, CallFromInsideANoticeIsBusy) {
    Scene other;
    other.Write(testkit::BuildZip({StoredOf(10)}));
    std::vector<int> inner;
    seen.answer = [&](size_t, uint16_t *) {
        inner.push_back(other.Extract(0));
        // The directory exports keep their state in the caller's record and work here.
        ZIPDIRENTRY record{};
        inner.push_back(GETFIRSTINZIP(other.archive.c_str(), &record));
        CLOSEZIPFILE(&record);
    };
    EXPECT_EQ(ExtractStored(40000, window), UZ_OK);
    EXPECT_EQ(inner, (std::vector<int>{UZ_BUSY, DIR_OK, UZ_BUSY, DIR_OK, UZ_BUSY, DIR_OK}));
    EXPECT_FALSE(testkit::FileExists(other.output));
    EXPECT_TRUE(OutputIsContent());
    EXPECT_EQ(torvask::ExtractBusy.load(), 0u);
}

// The busy flag holds across threads: a call from another thread while an
// extraction waits inside a notice is refused, and the extraction completes.
TEST_F(Progress, AnotherThreadMeetsTheBusyFlag) {
    Scene other;
    other.Write(testkit::BuildZip({StoredOf(10)}));
    std::promise<void> inside, release;
    std::future<void> go_on = release.get_future();
    seen.answer = [&](size_t index, uint16_t *) {
        if (index != 0) return;
        inside.set_value();
        go_on.wait();
    };
    int running = -2;
    std::thread extraction([&] { running = ExtractStored(40000, window); });
    inside.get_future().wait();
    const int refused = other.Extract(0);
    release.set_value();
    extraction.join();
    EXPECT_EQ(refused, UZ_BUSY);
    EXPECT_FALSE(testkit::FileExists(other.output));
    EXPECT_EQ(running, UZ_OK);
    EXPECT_TRUE(OutputIsContent());
    EXPECT_EQ(other.Extract(0), UZ_OK);
}

// A message queued before the call is dispatched by the pump that follows the
// output's creation; a call refused before that pumps nothing.
TEST_F(Progress, QueuedMessagesAreDispatched) {
    ASSERT_EQ(TvPostMessage(window, OTHER_MESSAGE, 1, 2), 1);
    Scene refused;
    testkit::ZipEntry deflate64 = StoredOf(10);
    deflate64.method = 9;
    refused.Write(testkit::BuildZip({deflate64}));
    EXPECT_EQ(refused.Extract(0), UZ_UNSUPPORTED);
    EXPECT_EQ(TvQueuedMessages(), 1);
    EXPECT_TRUE(seen.others.empty());

    EXPECT_EQ(ExtractStored(0, nullptr, 0), UZ_OK);
    EXPECT_EQ(TvQueuedMessages(), 0);
    EXPECT_EQ(seen.others, std::vector<uint32_t>{OTHER_MESSAGE});
}

// A quit request that the pump takes is dispatched like any message, then
// posted again with its exit code: after the extraction the caller's own loop
// finds it once. A dialog as the notice window takes its own messages and
// still gets the notices.
TEST_F(Progress, QuitRequestSurvivesTheExtraction) {
    constexpr uint32_t WM_QUIT_MESSAGE = 0x0012;
    struct Case {
        const char *what;
        bool to_window;  // WM_QUIT posted to the window rather than a quit request
        int exit_code;
        size_t size;
        std::vector<uint32_t> others;  // what the windows were dispatched
        std::vector<uint16_t> notices;
    } const cases[] = {
        {"quit request, one pump", false, 7, 0, {OTHER_MESSAGE}, {100}},
        {"quit request, a pump per chunk", false, -3, 40000, {OTHER_MESSAGE}, {81, 100, 100}},
        {"WM_QUIT to a window", true, 5, 40000, {WM_QUIT_MESSAGE, OTHER_MESSAGE}, {81, 100, 100}},
    };
    void *dialog = TvCreateWindow(ReceiverProc, 1);
    ASSERT_NE(dialog, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        seen = Receiver();
        if (c.to_window)
            ASSERT_EQ(TvPostMessage(window, WM_QUIT_MESSAGE, static_cast<uintptr_t>(c.exit_code), 0), 1);
        else
            TvPostQuitMessage(c.exit_code);
        ASSERT_EQ(TvPostMessage(dialog, OTHER_MESSAGE, 0, 0), 1);
        EXPECT_EQ(ExtractStored(c.size, dialog), UZ_OK);
        EXPECT_EQ(seen.others, c.others);
        EXPECT_EQ(seen.notices, c.notices);
        EXPECT_EQ(TvQueuedMessages(), 1);
        torvask::platform::QuitRequest quit;
        EXPECT_TRUE(torvask::platform::DeliverNextMessage(nullptr, quit));
        EXPECT_TRUE(quit.taken);
        EXPECT_EQ(quit.exit_code, c.exit_code);
        EXPECT_EQ(TvQueuedMessages(), 0);
    }
    TvDestroyWindow(dialog);
}

// Without a window the notify value names a cancel key, polled at each change
// of the percentage: an entry of 0 bytes has none, so nothing is polled.
TEST_F(Progress, CancelKey) {
    struct Case {
        size_t size;
        uint16_t notify;
        int result;
    };
    const Case cases[] = {
        {40000, CANCEL_KEY, UZ_CANCELLED},
        {1, CANCEL_KEY, UZ_CANCELLED},
        {0, CANCEL_KEY, UZ_OK},
        {40000, 0, UZ_OK},      // no cancel key
        {40000, 0x20, UZ_OK},   // another key
    };
    TvSetKeyDown(CANCEL_KEY, 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " key " << c.notify);
        EXPECT_EQ(ExtractStored(c.size, nullptr, c.notify), c.result);
        EXPECT_EQ(testkit::FileExists(scene.output), c.result == UZ_OK);
    }
}

// The key is looked at only when the percentage changes, and each look sets
// the flag anew: down between two changes is missed, up again clears it.
TEST_F(Progress, CancelKeySeenOnlyAtAChange) {
    extract_fixture::ReaderOn r(Bytes(), 1000);
    torvask::Extraction &x = *r.x;
    x.NotifyId = CANCEL_KEY;
    struct Step {
        int32_t consumed;
        bool key_down;
        bool cancelled;
    };
    const Step steps[] = {
        {5, true, false},     // 0 %: no change, no look
        {10, true, true},     // 1 %
        {15, false, true},    // still 1 %: the released key is not seen
        {20, false, false},   // 2 %: seen up, no longer cancelled
        {25, true, false},    // 2 %
        {30, false, false},   // 3 %: down and up between two looks
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.consumed);
        TvSetKeyDown(CANCEL_KEY, s.key_down);
        x.InputConsumed = s.consumed;
        torvask::ReportProgress(x);
        EXPECT_EQ(x.Cancelled, s.cancelled);
    }
}

// The percentage: truncated, exact for every unsigned 32-bit size and count,
// never above 100, nothing for an entry of size 0 or an unchanged value; a
// window's answer is taken at every notice.
TEST_F(Progress, ReportedPercentage) {
    extract_fixture::ReaderOn r(Bytes(), 0);
    torvask::Extraction &x = *r.x;
    x.NotifyWnd = window;
    x.NotifyId = NOTICE_ID;
    seen.answer = [](size_t index, uint16_t *word) {
        if (index == 0) *word = PROGRESS_CANCEL;
    };
    struct Step {
        uint32_t total, consumed;
        int16_t last;
        bool cancelled;
    };
    const Step steps[] = {
        {0, 5000, 0, false},                       // size 0: nothing
        {0x7FFFFFFF, 21474836, 0, false},          // 0.99999 %
        {0x7FFFFFFF, 21474837, 1, true},           // 1 %, answered with cancel
        {0x7FFFFFFF, 0x7FFFFFFE, 99, false},       // answered with 99: cancel withdrawn
        {0x7FFFFFFF, 0x7FFFFFFF, 100, false},
        {0x7FFFFFFF, 0x80000000u, 100, false},     // count past 2^31: still 100, no new notice
        {0xFFFFFFFFu, 0x80000000u, 50, false},     // sizes of 2^31 and more are no negative sizes
        {0xFFFFFFFFu, 0xFFFFFFFEu, 99, false},     // 99.99999998 %: the product does not overflow
        {0xFFFFFFFFu, 0xFFFFFFFFu, 100, false},
        {1000, 999, 99, false},
        {1, 3, 100, false},                        // input read ahead of the size
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.consumed);
        x.InputTotal = s.total;
        x.InputConsumed = s.consumed;
        torvask::ReportProgress(x);
        EXPECT_EQ(x.LastPercent, s.last);
        EXPECT_EQ(x.Cancelled, s.cancelled);
    }
    EXPECT_EQ(seen.notices, (std::vector<uint16_t>{1, 99, 100, 50, 99, 100, 99, 100}));
}

// The compressed-input refills report progress before each read, counting
// what was read until then; a refill that ends the input sends nothing.
TEST_F(Progress, RefillNotices) {
    struct Case {
        int32_t input_total;
        size_t file_size;
        std::vector<uint16_t> notices;
    };
    const Case cases[] = {
        {10000, 12000, {20, 40, 61, 81}},
        {2045, 12000, {}},
        {1, 3, {100}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input_total);
        seen = Receiver();
        extract_fixture::ReaderOn r(testkit::RandomBytes(c.file_size, 2), c.input_total);
        r.x->NotifyWnd = window;
        r.x->NotifyId = NOTICE_ID;
        while (!r.x->InputEnded) torvask::ReadInputByte(*r.x);
        EXPECT_EQ(seen.notices, c.notices);
    }
}

// The busy guard against a flag left set by another call, at the edges of the
// 30000 ms rule. The clock moves on while a call runs, so a try counts only
// when the clock read the same millisecond before and after it.
TEST_F(Progress, StaleBusyFlag) {
    struct Case {
        const char *what;
        int64_t since_pump;  // LastPumpTick = now - since_pump, modulo 2^32
        int result;
    };
    const Case cases[] = {
        {"30000 ms ago", 30000, UZ_BUSY},
        {"30001 ms ago", 30001, UZ_OK},
        {"30000 ms ahead", -30000, UZ_BUSY},
        {"30001 ms ahead", -30001, UZ_OK},
        {"2^31 ms apart", INT64_C(0x80000000), UZ_BUSY},
        {"2^31 - 1 ms ago", 0x7FFFFFFF, UZ_OK},
    };
    content = Bytes();
    zip = testkit::BuildZip({testkit::Stored("e", content)});
    scene.Write(zip);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int result = -2;
        for (int attempt = 0; attempt < 1000 && result == -2; ++attempt) {
            uint32_t before = TvGetTickCount();
            uint32_t last = static_cast<uint32_t>(before - static_cast<uint32_t>(c.since_pump));
            if (last == 0) continue;
            torvask::ExtractBusy.store(0xABCD);
            torvask::LastPumpTick.store(last);
            int got = scene.Extract(0);
            if (TvGetTickCount() == before) result = got;
            torvask::ExtractBusy.store(0);
        }
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(testkit::FileExists(scene.output), c.result == UZ_OK);
        std::remove(scene.output.c_str());
    }
}

// A flag set before any pump ever ran is never stale; a busy call opens,
// pumps and changes nothing.
TEST_F(Progress, BusyBeforeAnyPump) {
    ExtractStored(10, nullptr, 0);
    std::remove(scene.output.c_str());
    const uint32_t kept = torvask::LastPumpTick.load();
    ASSERT_EQ(TvPostMessage(window, OTHER_MESSAGE, 0, 0), 1);
    torvask::ExtractBusy.store(0xABCD);
    torvask::LastPumpTick.store(0);
    TvMoveClock(100000);
    EXPECT_EQ(scene.Extract(zip.header_pos[0]), UZ_BUSY);
    EXPECT_EQ(torvask::LastPumpTick.load(), 0u);
    EXPECT_EQ(TvQueuedMessages(), 1);
    EXPECT_FALSE(testkit::FileExists(scene.output));
    EXPECT_EQ(torvask::ExtractBusy.load(), 0xABCDu);
    torvask::ExtractBusy.store(0);
    torvask::LastPumpTick.store(kept);
    EXPECT_EQ(ExtractStored(0, nullptr, 0), UZ_OK);  // drains the queue
}

// An extraction whose receiver stays in a notice past the stale age is taken
// over by the next call, and both finish on their own state: the newcomer
// does not disturb it, and it does not clear the newcomer's flag.
TEST_F(Progress, TakeOverLeavesTheRunningCallAlone) {
    Scene other;
    const Bytes other_content = testkit::RandomBytes(70000, 9);
    other.Write(testkit::BuildZip({testkit::Stored("o", other_content)}));
    std::vector<int> inner;
    seen.answer = [&](size_t index, uint16_t *) {
        if (index != 0) return;
        inner.push_back(other.Extract(0));  // not yet stale
        TvMoveClock(30001);
        inner.push_back(other.Extract(0));  // taken over, runs to its end
    };
    EXPECT_EQ(ExtractStored(40000, window), UZ_OK);
    EXPECT_EQ(inner, (std::vector<int>{UZ_BUSY, UZ_OK}));
    EXPECT_EQ(seen.notices, (std::vector<uint16_t>{81, 100, 100}));
    EXPECT_TRUE(OutputIsContent());
    EXPECT_EQ(testkit::ReadFile(other.output), other_content);
    EXPECT_EQ(torvask::ExtractBusy.load(), 0u);
}

// The successor's window: its procedure runs `successor_notice` on each notice.
std::function<void()> successor_notice;
intptr_t SuccessorProc(void *, uint32_t message, uintptr_t, intptr_t) {
    if (message == TORVASK_WM_COMMAND && successor_notice) successor_notice();
    return 0;
}

// A call whose flag was taken over may return while its successor still runs:
// the flag stays the successor's, so a third call is refused until the
// successor is done. The successor runs on a thread of its own and waits in
// its first notice until the test lets it go.
TEST_F(Progress, TakenOverCallReturnsWhileItsSuccessorRuns) {
    Scene successor, third;
    const Bytes successor_content = testkit::RandomBytes(40000, 11);
    successor.Write(testkit::BuildZip({testkit::Stored("s", successor_content)}));
    third.Write(testkit::BuildZip({StoredOf(10)}));
    void *successor_window = TvCreateWindow(SuccessorProc, 0);
    ASSERT_NE(successor_window, nullptr);

    std::promise<void> successor_waits, release;
    std::shared_future<void> go_on = release.get_future().share();
    bool told = false;  // the successor's thread only
    successor_notice = [&] {
        if (told) return;
        told = true;
        successor_waits.set_value();
        go_on.wait();
    };
    int successor_result = -2;
    std::thread successor_thread;
    seen.answer = [&](size_t index, uint16_t *) {
        if (index != 0) return;
        TvMoveClock(30001);
        successor_thread = std::thread([&] {
            successor_result = successor.Extract(0, successor_window, NOTICE_ID);
            if (!told) successor_waits.set_value();  // it never got as far as a notice
        });
        successor_waits.get_future().wait();
    };

    EXPECT_EQ(ExtractStored(40000, window), UZ_OK);
    EXPECT_NE(torvask::ExtractBusy.load(), 0u) << "the returning call cleared its successor's flag";
    EXPECT_EQ(third.Extract(0), UZ_BUSY);
    EXPECT_FALSE(testkit::FileExists(third.output));

    release.set_value();
    if (successor_thread.joinable()) successor_thread.join();
    successor_notice = nullptr;
    TvDestroyWindow(successor_window);
    EXPECT_EQ(successor_result, UZ_OK);
    EXPECT_EQ(testkit::ReadFile(successor.output), successor_content);
    EXPECT_TRUE(OutputIsContent());
    EXPECT_EQ(torvask::ExtractBusy.load(), 0u);
    EXPECT_EQ(third.Extract(0), UZ_OK);
}

}  // namespace

#else

TEST(Progress, PosixStandInOnly) { GTEST_SKIP() << "the Windows lane checks progress on real windows"; }

#endif
