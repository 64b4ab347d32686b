// One entry's data through UNZIPFILE: the target wraps the input's data in an
// archive (local header of the method it is built for, FUZZ_METHOD; the data;
// a central directory and end record after it, as in any real archive),
// writes it to its scratch folder and extracts the entry, so that the driver,
// the reader, the window and the decoder all see the bytes.
//
// Input: the entry control block (EntryControl in fuzz_control.h), then the
// entry's data as it stands in the archive (with what follows it, such as a
// data descriptor). The flags' bit 0 is cleared: an encrypted entry is refused
// before any data is read. The extra field's bytes are junk. A checked entry
// (deflate with zlib at hand): when zlib inflates the data, the header
// carries the CRC and size of zlib's output, and the entry must then extract.
// A CRC that does not match is a normal outcome; seeds made from real entries
// carry the right one, so mutations of them reach the success path too.
//
// Built with FUZZ_ZLIB, the deflate target checks every entry against zlib's
// inflate: where both decode the data, the output must be zlib's byte for byte.
// The targets of the compressed methods extract every entry a second time
// with the word-at-a-time loops off: result and output must not change.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_control.h"
#include "fuzzkit.h"
#include "methods/fast_loops.h"
#include "torvask.h"
#include "torvask_posix.h"

#ifndef FUZZ_METHOD
#error "build with FUZZ_METHOD set to the ZIP method under test"
#endif
#if defined(FUZZ_ZLIB) && FUZZ_METHOD == 8
#include <zlib.h>
#define FUZZ_DIFFERENTIAL 1
#else
#define FUZZ_DIFFERENTIAL 0
#endif

namespace {

using fuzzkit::Bytes;
using fuzzkit::Check;

constexpr uint16_t CANCEL_KEY = 0x1B;
constexpr uint32_t DOS_TIME = 0x5B8E6D2Bu;
constexpr char ENTRY_NAME[] = "entry.bin";

int notices = 0;
int cancel_at = -1;

intptr_t Receiver(void *, uint32_t message, uintptr_t, intptr_t lparam) {
    if (message != TORVASK_WM_COMMAND) return 0;
    auto *percent = reinterpret_cast<uint16_t *>(lparam);
    Check(percent != nullptr, "a progress notice without its percentage");
    if (notices++ == cancel_at) *percent = PROGRESS_CANCEL;
    return 0;
}

void *ReceiverWindow() {
    static void *window = TvCreateWindow(Receiver, 0);
    Check(window != nullptr, "cannot make the progress window");
    return window;
}

struct Header {
    uint16_t flags;
    uint32_t crc, packed, unpacked;
    uint8_t extra_length;
};

// Local header, data, one central header, end record.
Bytes BuildArchive(const Header &h, uint32_t junk, const uint8_t *data, size_t data_size) {
    const uint16_t name_length = sizeof ENTRY_NAME - 1;
    auto common = [&](Bytes &out) {
        testkit::Put16(out, h.flags);
        testkit::Put16(out, FUZZ_METHOD);
        testkit::Put32(out, DOS_TIME);
        testkit::Put32(out, h.crc);
        testkit::Put32(out, h.packed);
        testkit::Put32(out, h.unpacked);
        testkit::Put16(out, name_length);
    };
    Bytes a(junk, 0xA5);
    a.insert(a.end(), {'P', 'K', 3, 4, 20, 0});
    common(a);
    testkit::Put16(a, h.extra_length);
    a.insert(a.end(), ENTRY_NAME, ENTRY_NAME + name_length);
    a.insert(a.end(), h.extra_length, 0x5A);
    a.insert(a.end(), data, data + data_size);

    const uint32_t directory = static_cast<uint32_t>(a.size());
    a.insert(a.end(), {'P', 'K', 1, 2, 20, 0, 20, 0});
    common(a);
    a.insert(a.end(), 12, 0);  // extra, comment, disk, attributes
    testkit::Put32(a, junk);
    a.insert(a.end(), ENTRY_NAME, ENTRY_NAME + name_length);
    const uint32_t directory_size = static_cast<uint32_t>(a.size()) - directory;
    a.insert(a.end(), {'P', 'K', 5, 6, 0, 0, 0, 0, 1, 0, 1, 0});
    testkit::Put32(a, directory_size);
    testkit::Put32(a, directory);
    testkit::Put16(a, 0);
    return a;
}

#if FUZZ_DIFFERENTIAL
// zlib's raw inflate of the data: true with its output and the input bytes it
// took when the stream ends properly.
bool ZlibInflate(const uint8_t *data, size_t size, Bytes *out, size_t *used) {
    constexpr size_t MOST_OUTPUT = size_t{64} << 20;
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    out->assign(65536, 0);
    z.next_in = const_cast<Bytes::value_type *>(data);
    z.avail_in = static_cast<uInt>(size);
    int rc = Z_OK;
    while (rc == Z_OK) {
        if (z.total_out == out->size()) {
            if (out->size() >= MOST_OUTPUT) break;
            out->resize(out->size() * 2);
        }
        z.next_out = out->data() + z.total_out;
        z.avail_out = static_cast<uInt>(out->size() - z.total_out);
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_BUF_ERROR && z.avail_out != 0) break;  // input ran out
    }
    out->resize(z.total_out);
    *used = z.total_in;
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using Control = fuzzkit::EntryControl;
    if (size < Control::SIZE) return 0;
    const Control control = Control::Read(data);
    const uint8_t *entry_data = data + Control::SIZE;
    const size_t data_size = size - Control::SIZE;

    Header h;
    h.flags = control.flags & 0xFFFEu;
    h.crc = control.crc;
    h.unpacked = control.unpacked;
    h.packed = control.packed_given ? control.packed : static_cast<uint32_t>(data_size);
    h.extra_length = control.extra_length;
    const bool must_extract_if_zlib_does = control.checked;

    bool zlib_ok = false;
    Bytes expected;
#if FUZZ_DIFFERENTIAL
    size_t zlib_used = 0;
    zlib_ok = ZlibInflate(entry_data, data_size, &expected, &zlib_used);
    if (zlib_ok && must_extract_if_zlib_does) {
        h.crc = static_cast<uint32_t>(crc32(0, expected.data(), static_cast<uInt>(expected.size())));
        h.unpacked = static_cast<uint32_t>(expected.size());
    }
    const bool cancelling = control.progress >= Control::CANCELLING_WINDOW;
    // Any compressed size that holds zlib's stream will do, 2^31 or more too:
    // the reader then reads on, and the stream ends by itself.
    const bool must_extract = zlib_ok && must_extract_if_zlib_does && !cancelling && !(h.flags & 8) &&
                              zlib_used <= h.packed;
#else
    (void)must_extract_if_zlib_does;
    const bool must_extract = false;
#endif

    const std::string zip = fuzzkit::ScratchPath("a.zip");
    const uint32_t junk = control.junk ? 7 : 0;
    testkit::WriteFile(zip, BuildArchive(h, junk, entry_data, data_size));
    const bool deep = control.deep;
    const std::string dir1 = fuzzkit::ScratchPath("d");
    const std::string dir2 = dir1 + "/e";
    const std::string output = deep ? dir2 + "/out" : fuzzkit::ScratchPath("out");

    void *window = nullptr;
    uint16_t notify = 0;
    notices = 0;
    cancel_at = -1;
    switch (control.progress) {
        case Control::NO_RECEIVER: break;
        case Control::WINDOW: window = ReceiverWindow(); notify = 0x4242; break;
        case Control::CANCELLING_WINDOW: window = ReceiverWindow(); notify = 0x4242; cancel_at = control.cancel_at; break;
        case Control::CANCEL_KEY: notify = CANCEL_KEY; break;
    }

    auto extract = [&]() {
        notices = 0;
        if (notify == CANCEL_KEY) TvSetKeyDown(CANCEL_KEY, 1);
        const int16_t r = UNZIPFILE(zip.c_str(), output.c_str(), junk, window, notify);
        TvSetKeyDown(CANCEL_KEY, 0);
        return r;
    };
    const int16_t result = extract();
    if (std::getenv("TORVASK_FUZZ_VERBOSE") != nullptr)
        std::fprintf(stderr, "UNZIPFILE: %d (independent decoder: %s)\n", result,
                     zlib_ok ? "decoded" : FUZZ_DIFFERENTIAL ? "refused" : "none");

    Check(result >= UZ_OK && result <= UZ_ENCRYPTED, "a result code outside the extraction codes");
    // Shrink needs the compressed size, and takes 0x7FFFFFFF for "not given".
    Check(result != UZ_UNSUPPORTED || (FUZZ_METHOD == 1 && ((h.flags & 8) || h.packed == 0x7FFFFFFFu)),
          "a method of the library's set refused (only a shrunk entry without its size may be)");
    Check(result != UZ_ENCRYPTED, "an entry without the encryption flag refused as encrypted");
    Check(result != UZ_WRITE_ERROR, "a write error on a file system that takes every write");
    // Every failure after the output was created erases it; success leaves it.
    Check((result == UZ_OK) == testkit::FileExists(output), "the output is left after a failure, or missing after success");
    Check(result == UZ_OK || !must_extract, "an entry that zlib inflates, with its CRC, does not extract");
    if (result == UZ_OK && zlib_ok) {
        Check(testkit::ReadFile(output) == expected, "the output differs from zlib's");
    }
    fuzzkit::CheckNoFileLeftOpen();

    // The word-at-a-time loops against the byte-exact paths: with them off
    // the entry gives the same result and the same bytes.
    if (FUZZ_METHOD != 0) {
        Bytes fast_output;
        if (result == UZ_OK) fast_output = testkit::ReadFile(output);
        fuzzkit::RemovePath(output);
        int16_t exact;
        {
            const torvask::FastDecodingScope scope(false);
            exact = extract();
        }
        if (std::getenv("TORVASK_FUZZ_VERBOSE") != nullptr) std::fprintf(stderr, "byte-exact paths: %d\n", exact);
        Check(exact == result, "the byte-exact paths give another result than the fast loops");
        if (exact == UZ_OK)
            Check(testkit::ReadFile(output) == fast_output,
                  "the byte-exact paths give other bytes than the fast loops");
        fuzzkit::CheckNoFileLeftOpen();
    }

    fuzzkit::RemovePath(output);
    if (deep) {
        fuzzkit::RemovePath(dir2);
        fuzzkit::RemovePath(dir1);
    }
    return 0;
}
