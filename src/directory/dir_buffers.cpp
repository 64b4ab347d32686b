// Handles are the slot number plus one in the low 16 bits and the slot's
// generation in the high 16 bits. A slot's generation moves on each time its
// buffer is released, so a handle kept from an earlier walk in that slot no
// longer matches. Walks may run on several threads, each on its own record,
// so the table is guarded by one lock.
#include "directory/dir_buffers.h"

#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace torvask {
namespace {

constexpr size_t MAX_SLOTS = 0xFFFF;  // slot number + 1 must fit the low 16 bits

struct Slot {
    uint16_t generation = 0;
    std::unique_ptr<DirectoryBuffer> buffer;
};

struct Table {
    std::mutex lock;
    std::vector<Slot> slots;
    std::vector<uint16_t> free_slots;
    size_t held = 0;
};

Table &TheTable() noexcept {
    static Table table;
    return table;
}

uint32_t MakeHandle(size_t slot, uint16_t generation) noexcept {
    return static_cast<uint32_t>(generation) << 16 | static_cast<uint32_t>(slot + 1);
}

// The slot that `handle` names while it is live, else null. Called under the lock.
Slot *LiveSlot(Table &t, uint32_t handle) noexcept {
    size_t number = handle & 0xFFFFu;
    if (number == 0 || number > t.slots.size()) return nullptr;
    Slot &s = t.slots[number - 1];
    if (!s.buffer || s.generation != static_cast<uint16_t>(handle >> 16)) return nullptr;
    return &s;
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
    std::lock_guard<std::mutex> guard(t.lock);
    try {
        size_t slot;
        if (!t.free_slots.empty()) {
            slot = t.free_slots.back();
            t.free_slots.pop_back();
        } else {
            if (t.slots.size() >= MAX_SLOTS) return 0;
            // Reserve the free-list room now, so that the release never allocates.
            t.free_slots.reserve(t.slots.size() + 1);
            t.slots.emplace_back();
            slot = t.slots.size() - 1;
        }
        t.slots[slot].buffer = std::move(buffer);
        ++t.held;
        return MakeHandle(slot, t.slots[slot].generation);
    } catch (...) {
        return 0;  // no memory for the table: the buffer goes with `buffer`
    }
}

DirectoryBuffer *FindDirectoryBuffer(uint32_t handle) noexcept {
    Table &t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    Slot *s = LiveSlot(t, handle);
    return s ? s->buffer.get() : nullptr;
}

std::unique_ptr<DirectoryBuffer> ReleaseDirectoryBuffer(uint32_t handle) noexcept {
    Table &t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    Slot *s = LiveSlot(t, handle);
    if (s == nullptr) return nullptr;
    std::unique_ptr<DirectoryBuffer> b = std::move(s->buffer);
    ++s->generation;
    t.free_slots.push_back(static_cast<uint16_t>(s - t.slots.data()));  // room reserved at adoption
    --t.held;
    return b;
}

size_t HeldDirectoryBuffers() noexcept {
    Table &t = TheTable();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.held;
}

}  // namespace torvask
