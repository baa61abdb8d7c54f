#include "stt/sample_list_builder.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <new>

namespace quorilo::stt {

namespace {

size_t pageRounded(size_t bytes) {
    const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

// A long list is written once from start to end; with huge pages the kernel
// takes a few hundred faults for it instead of one per 4 KiB. Only whole 2 MiB
// stretches within the memory are advised.
void adviseHugePages(void* memory, size_t bytes) {
    constexpr uintptr_t huge = uintptr_t(2) << 20;
    const auto begin = reinterpret_cast<uintptr_t>(memory);
    const uintptr_t first = (begin + huge - 1) & ~(huge - 1), last = (begin + bytes) & ~(huge - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace

SampleListBuilder::SampleListBuilder(size_t expected) {
    try {
        reserve(std::clamp<size_t>(expected, kStretch, kMostExpected));
    } catch (const std::bad_alloc&) {
        reserve(kStretch);  // room the system refuses: the list grows as it comes
    }
}

SampleListBuilder::~SampleListBuilder() {
    release();
}

void SampleListBuilder::release() {
    if (data_) ::munmap(data_, pageRounded(capacity_ * sizeof(float)));
    data_ = nullptr;
    capacity_ = size_ = 0;
}

// Room for `samples` in all: a new mapping, or the old one grown where it lies
// or moved (its pages, not copies of them).
void SampleListBuilder::reserve(size_t samples) {
    const size_t bytes = pageRounded(samples * sizeof(float));
    void* room = data_ ? ::mremap(data_, pageRounded(capacity_ * sizeof(float)), bytes, MREMAP_MAYMOVE)
                       : ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (room == MAP_FAILED) throw std::bad_alloc();
    adviseHugePages(room, bytes);
    data_ = static_cast<float*>(room);
    capacity_ = bytes / sizeof(float);
}

void SampleListBuilder::append(const float* samples, size_t count) {
    if (size_ + count > capacity_) reserve(std::max(2 * capacity_, size_ + count));
    std::copy(samples, samples + count, data_ + size_);
    size_ += count;
}

std::vector<float> SampleListBuilder::take() {
    std::vector<float> whole;
    whole.reserve(size_);  // its pages are taken only as it is written
    adviseHugePages(whole.data(), whole.capacity() * sizeof(float));
    const size_t stretchBytes = pageRounded(kStretch * sizeof(float));
    const size_t stretch = stretchBytes / sizeof(float);
    for (size_t at = 0; at < size_; at += stretch) {
        const size_t count = std::min(stretch, size_ - at);
        whole.insert(whole.end(), data_ + at, data_ + at + count);
        // Whole pages: the mapping starts on a page, and a stretch is whole pages.
        if (count == stretch) ::madvise(data_ + at, stretchBytes, MADV_DONTNEED);
    }
    release();
    return whole;
}

}  // namespace quorilo::stt
