// Counts the blocks that operator new hands out and delete takes back, so a
// test can tell that a call released everything it allocated, and can make
// the n-th array allocation without exceptions fail (the decoding tables are
// allocated that way), or the n-th allocation of any kind on one thread, to
// reach the out-of-memory paths.
// Replaces the global allocation functions: include it in exactly one source
// file of a test program.
#ifndef TORVASK_TESTS_LIVE_ALLOCATIONS_H
#define TORVASK_TESTS_LIVE_ALLOCATIONS_H

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace live_allocations {

inline std::atomic<long> live{0};
// Counts down the nothrow array allocations; the one that finds it at 0 fails.
// Negative: no failure.
inline std::atomic<long> fail_countdown{-1};
// Counts down every allocation the calling thread makes, of any form; the one
// that finds it at 0 fails (a form that throws throws std::bad_alloc).
// Negative: no failure.
inline thread_local long thread_fail_countdown = -1;

inline bool ThreadAllocationFails() noexcept { return thread_fail_countdown >= 0 && thread_fail_countdown-- == 0; }

inline void *Allocate(std::size_t n) noexcept {
    void *p = std::malloc(n == 0 ? 1 : n);
    if (p != nullptr) ++live;
    return p;
}
inline void Release(void *p) noexcept {
    if (p == nullptr) return;
    --live;
    std::free(p);
}

// Over-aligned types (the extraction's context is one) come through the
// aligned forms: the block is cut from a larger one, whose address is kept
// just before it.
inline void *AllocateAligned(std::size_t n, std::align_val_t alignment) noexcept {
    const std::size_t align = static_cast<std::size_t>(alignment);
    void *raw = std::malloc(n + align + sizeof(void *));
    if (raw == nullptr) return nullptr;
    const std::uintptr_t at = (reinterpret_cast<std::uintptr_t>(raw) + sizeof(void *) + align - 1) & ~(align - 1);
    reinterpret_cast<void **>(at)[-1] = raw;
    ++live;
    return reinterpret_cast<void *>(at);
}
inline void ReleaseAligned(void *p) noexcept {
    if (p == nullptr) return;
    --live;
    std::free(static_cast<void **>(p)[-1]);
}

}  // namespace live_allocations

// The replacements pair malloc and free themselves, which GCC cannot see.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void *operator new(std::size_t n) {
    if (live_allocations::ThreadAllocationFails()) throw std::bad_alloc();
    if (void *p = live_allocations::Allocate(n)) return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t n) {
    if (live_allocations::ThreadAllocationFails()) throw std::bad_alloc();
    if (void *p = live_allocations::Allocate(n)) return p;
    throw std::bad_alloc();
}
void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
    if (live_allocations::ThreadAllocationFails()) return nullptr;
    return live_allocations::Allocate(n);
}
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept {
    if (live_allocations::ThreadAllocationFails()) return nullptr;
    if (live_allocations::fail_countdown.load() >= 0 && live_allocations::fail_countdown-- == 0) return nullptr;
    return live_allocations::Allocate(n);
}
void *operator new(std::size_t n, std::align_val_t a) {
    if (live_allocations::ThreadAllocationFails()) throw std::bad_alloc();
    if (void *p = live_allocations::AllocateAligned(n, a)) return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t n, std::align_val_t a) {
    if (live_allocations::ThreadAllocationFails()) throw std::bad_alloc();
    if (void *p = live_allocations::AllocateAligned(n, a)) return p;
    throw std::bad_alloc();
}
void *operator new(std::size_t n, std::align_val_t a, const std::nothrow_t &) noexcept {
    if (live_allocations::ThreadAllocationFails()) return nullptr;
    return live_allocations::AllocateAligned(n, a);
}
void *operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t &) noexcept {
    if (live_allocations::ThreadAllocationFails()) return nullptr;
    return live_allocations::AllocateAligned(n, a);
}
void operator delete(void *p, std::align_val_t) noexcept { live_allocations::ReleaseAligned(p); }
void operator delete[](void *p, std::align_val_t) noexcept { live_allocations::ReleaseAligned(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { live_allocations::ReleaseAligned(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { live_allocations::ReleaseAligned(p); }
void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept { live_allocations::ReleaseAligned(p); }
void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept {
    live_allocations::ReleaseAligned(p);
}
void operator delete(void *p) noexcept { live_allocations::Release(p); }
void operator delete[](void *p) noexcept { live_allocations::Release(p); }
void operator delete(void *p, std::size_t) noexcept { live_allocations::Release(p); }
void operator delete[](void *p, std::size_t) noexcept { live_allocations::Release(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { live_allocations::Release(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { live_allocations::Release(p); }

#endif
