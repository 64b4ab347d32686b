// Handles are issued in turn from one 32-bit counter, skipping 0 and any
// handle still held, so a released handle comes back only after every other
// 32-bit value has been issued: a kept copy of a closed record stays nil for
// 2^32 - 1 later walks, and can neither read another walk's entries nor
// release it. The counter starts from a fast clock, not from 1: a library
// unloaded and loaded again starts a fresh table, and a record kept from the
// earlier load must not name a walk of the later one. Walks may run on
// several threads, each on its own record, so the table is guarded by one lock.
#include "directory/dir_buffers.h"

#include <new>
#include <unordered_map>
#include <utility>

namespace torvask {
namespace {

struct Table {
    std::mutex lock;
    std::unordered_map<uint32_t, DirectoryBufferShare> held;
    // The handle the first walk of this load gets. Each walk opens and reads
    // a file, which takes many counts of the clock, so the handles of an
    // earlier load lie behind this start until the clock wraps (after some
    // minutes), and after that meet it only by a 1 in 2^32 chance.
    uint32_t next = platform::LoadStamp();
};

Table &TheTable() noexcept {
    static Table table;
    return table;
}

}  // namespace

std::unique_ptr<DirectoryBuffer> DirectoryBuffer::Allocate(uint16_t length) noexcept {
    std::unique_ptr<DirectoryBuffer> b(new (std::nothrow) DirectoryBuffer);
    if (!b) return nullptr;
    b->bytes.reset(new (std::nothrow) uint8_t[static_cast<size_t>(length) + 1]);
    if (!b->bytes) return nullptr;
    b->length = length;
    return b;
}

uint32_t AdoptDirectoryBuffer(std::unique_ptr<DirectoryBuffer> buffer) noexcept {
    if (!buffer) return 0;
    Table &t = TheTable();
    try {
        DirectoryBufferShare share(std::move(buffer));
        std::lock_guard<std::mutex> guard(t.lock);
        // After a wrap the counter may meet a walk that is still held.
        while (t.next == 0 || t.held.count(t.next) != 0) ++t.next;
        const uint32_t handle = t.next++;
        t.held.emplace(handle, std::move(share));
        return handle;
    } catch (...) {
        return 0;  // no memory for the table: the buffer goes with its share
    }
}

DirectoryBufferShare FindDirectoryBuffer(uint32_t handle) noexcept {
    Table &t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.held.find(handle);
    return it == t.held.end() ? nullptr : it->second;
}

bool ReleaseDirectoryBuffer(uint32_t handle) noexcept {
    Table &t = TheTable();
    DirectoryBufferShare released;  // freed after the lock, when no step holds it
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.held.find(handle);
    if (it == t.held.end()) return false;
    released = std::move(it->second);
    t.held.erase(it);
    return true;
}

size_t HeldDirectoryBuffers() noexcept {
    Table &t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.held.size();
}

}  // namespace torvask
