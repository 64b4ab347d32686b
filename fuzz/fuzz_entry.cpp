// One entry's data through UNZIPFILE: the target wraps the input's data in a
// local header of the method it is built for (FUZZ_METHOD), writes the archive
// to its scratch folder and extracts it, so that the driver, the reader, the
// window and the decoder all see the bytes.
//
// Input: a 16-byte control block, then the entry's data as it stands in the
// archive (with what follows it, such as a data descriptor).
//   0-1    general-purpose flags (bit 0 cleared: an encrypted entry is refused
//          before any data is read)
//   2-5    CRC-32 the header gives
//   6-9    uncompressed size
//   10     bit 0: compressed size from bytes 11-14, else the data's length
//          bits 1-2: 0 no progress receiver, 1 a window, 2 a window that
//          cancels at notice n, 3 the cancel key held down
//          bits 3-5: n
//          bit 6: the output two folders deep, made by the extraction
//          bit 7: junk before the local header
//   11-14  compressed size
//   15     extra-field length of the local header (its bytes are junk)
// A CRC that does not match is a normal outcome; seeds made from real entries
// carry the right one, so mutations of them reach the success path too.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzzkit.h"
#include "torvask.h"
#include "torvask_posix.h"

#ifndef FUZZ_METHOD
#error "build with FUZZ_METHOD set to the ZIP method under test"
#endif

namespace {

using fuzzkit::Bytes;
using fuzzkit::Check;

constexpr size_t CONTROL_SIZE = 16;
constexpr uint16_t CANCEL_KEY = 0x1B;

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < CONTROL_SIZE) return 0;
    const uint8_t *control = data;
    const uint8_t *entry_data = data + CONTROL_SIZE;
    const size_t data_size = size - CONTROL_SIZE;

    const uint16_t flags = fuzzkit::Get16(control) & 0xFFFEu;
    const uint8_t mode = control[10];
    const uint32_t packed = (mode & 1) ? fuzzkit::Get32(control + 11) : static_cast<uint32_t>(data_size);
    const uint8_t extra_length = control[15];
    const uint32_t junk = (mode & 0x80) ? 7 : 0;

    Bytes archive(junk, 0xA5);
    const uint32_t header_pos = static_cast<uint32_t>(archive.size());
    const char name[] = "entry.bin";
    archive.insert(archive.end(), {'P', 'K', 3, 4});
    fuzzkit::Put16(archive, 20);  // version needed
    fuzzkit::Put16(archive, flags);
    fuzzkit::Put16(archive, FUZZ_METHOD);
    fuzzkit::Put32(archive, 0x5B8E6D2Bu);  // DOS date and time
    fuzzkit::Put32(archive, fuzzkit::Get32(control + 2));
    fuzzkit::Put32(archive, packed);
    fuzzkit::Put32(archive, fuzzkit::Get32(control + 6));
    fuzzkit::Put16(archive, sizeof name - 1);
    fuzzkit::Put16(archive, extra_length);
    archive.insert(archive.end(), name, name + sizeof name - 1);
    archive.insert(archive.end(), extra_length, 0x5A);
    archive.insert(archive.end(), entry_data, entry_data + data_size);

    const std::string zip = fuzzkit::ScratchPath("a.zip");
    fuzzkit::WriteWhole(zip, archive);
    const bool deep = (mode & 0x40) != 0;
    const std::string dir1 = fuzzkit::ScratchPath("d");
    const std::string dir2 = dir1 + "/e";
    const std::string output = deep ? dir2 + "/out" : fuzzkit::ScratchPath("out");

    void *window = nullptr;
    uint16_t notify = 0;
    notices = 0;
    cancel_at = -1;
    switch ((mode >> 1) & 3) {
        case 0: break;
        case 1: window = ReceiverWindow(); notify = 0x4242; break;
        case 2: window = ReceiverWindow(); notify = 0x4242; cancel_at = (mode >> 3) & 7; break;
        case 3: notify = CANCEL_KEY; TvSetKeyDown(CANCEL_KEY, 1); break;
    }

    const int16_t result = UNZIPFILE(zip.c_str(), output.c_str(), header_pos, window, notify);
    TvSetKeyDown(CANCEL_KEY, 0);

    Check(result >= UZ_OK && result <= UZ_ENCRYPTED, "a result code outside the extraction codes");
    // Shrink needs the compressed size, and takes 0x7FFFFFFF for "not given".
    Check(result != UZ_UNSUPPORTED || (FUZZ_METHOD == 1 && ((flags & 8) || packed == 0x7FFFFFFFu)),
          "a method of the library's set refused (only a shrunk entry without its size may be)");
    Check(result != UZ_ENCRYPTED, "an entry without the encryption flag refused as encrypted");
    Check(result != UZ_WRITE_ERROR, "a write error on a file system that takes every write");
    // Every failure after the output was created erases it; success leaves it.
    Check((result == UZ_OK) == fuzzkit::Exists(output), "the output is left after a failure, or missing after success");
    fuzzkit::CheckNoFileLeftOpen();

    fuzzkit::RemovePath(output);
    if (deep) {
        fuzzkit::RemovePath(dir2);
        fuzzkit::RemovePath(dir1);
    }
    return 0;
}
