// The switch of the fast loops (fast_loops.h).
#include "methods/fast_loops.h"

#include <atomic>

namespace torvask {
namespace {

std::atomic<bool> fast_decoding{true};

}  // namespace

void UseFastDecoding(bool on) noexcept { fast_decoding.store(on); }

bool FastDecoding() noexcept { return fast_decoding.load(std::memory_order_relaxed); }

}  // namespace torvask
