#pragma once

#include <cstddef>
#include <new>
#include <vector>

// Memory for secrets kept during the run (passwords and their copies): page-aligned, locked against paging
// and left out of core dumps where the system allows it, and wiped before it is returned.

// Null when the memory cannot be mapped; locking and the dump exclusion are best effort.
[[nodiscard]] void* AllocateLocked(size_t bytes);
// Wipes, unlocks and unmaps a block from AllocateLocked of the same size.
void FreeLocked(void* block, size_t bytes) noexcept;

template <class T>
struct LockedAllocator {
    using value_type = T;

    LockedAllocator() = default;
    template <class U>
    LockedAllocator(const LockedAllocator<U>&) noexcept {}

    T* allocate(size_t count) {
        if (count > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        void* block = AllocateLocked(count * sizeof(T));
        if (block == nullptr) throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, size_t count) noexcept { FreeLocked(block, count * sizeof(T)); }

    friend bool operator==(const LockedAllocator&, const LockedAllocator&) { return true; }
};

// Secret UTF-16 text and bytes; a growing vector wipes the block it leaves.
using SecretText = std::vector<char16_t, LockedAllocator<char16_t>>;
using SecretBytes = std::vector<char, LockedAllocator<char>>;
