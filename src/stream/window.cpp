// Output window flushes.
#include "stream/window.h"

namespace torvask {

bool FlushWindow(Extraction &x, uint32_t count) noexcept {
    bool written = true;
    if (count > 0) {
        platform::IoCount put = x.OutFile.Write(x.Window, count);
        written = put.count == count && put.ok;
    }
    // The CRC takes the block asked for, written or not; on failure nobody compares it.
    UpdateCrc(x.Crc, x.Window, count);
    return written;
}

}  // namespace torvask
