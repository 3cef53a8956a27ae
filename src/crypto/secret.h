#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

// The program's one home for secrets held in memory (passwords, keys, plaintext buffers): page-aligned
// blocks locked against paging and left out of core dumps where the system allows it, and wiped before they
// are returned. A growing vector wipes the block it leaves, so no unwiped copy is ever freed.

// Null when the memory cannot be mapped; locking and the dump exclusion are best effort.
[[nodiscard]] void* AllocateLocked(size_t bytes);
// Wipes a block from AllocateLocked of the same size, then unlocks and unmaps it (a small one may instead be
// kept, locked, for the next allocation of its size).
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

template <class T>
using Secret = std::vector<T, LockedAllocator<T>>;

// Secret UTF-16 text (passwords as the formats and the rules see them).
using SecretText = Secret<char16_t>;
// Secret UTF-8 text (passwords as key derivation takes them).
using SecretUtf8 = Secret<char>;
// Secret bytes: keys, key material, plaintext buffers.
using SecretBytes = Secret<uint8_t>;

// Makes `secret` hold `count` zeroed elements; false, with `secret` emptied, when the memory cannot be had.
template <class T>
[[nodiscard]] bool ResizeSecret(Secret<T>& secret, size_t count) noexcept {
    try {
        secret.assign(count, T{});
        return true;
    } catch (const std::bad_alloc&) {
        secret.clear();
        return false;
    }
}
