// Large buffers that are filled from end to end right after they are made: asking for huge pages
// turns hundreds of page faults per megabyte into one per 2 MiB. Only a hint; where the kernel
// does not offer them nothing changes.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace tarnleaf::core::detail {

inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

inline void adviseHugePages(void* start, std::size_t size) {
    if (size < 2 * kHugePageBytes) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(start);
    const std::uintptr_t first = (begin + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    const std::uintptr_t last = (begin + size) & ~(kHugePageBytes - 1);
    if (last > first) {
        (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
}

}  // namespace tarnleaf::core::detail
