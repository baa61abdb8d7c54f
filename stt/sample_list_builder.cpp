#include "stt/sample_list_builder.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>

namespace quorilo::stt {

namespace {

// A long list is written once from start to end; with huge pages the kernel takes a
// few hundred faults for it instead of one per 4 KiB, which is most of the cost of
// filling it. Only the list's own whole 2 MiB stretches are advised.
void preferHugePages(std::vector<float>& samples) {
    constexpr uintptr_t huge = uintptr_t(2) << 20;
    const auto begin = reinterpret_cast<uintptr_t>(samples.data());
    const uintptr_t end = begin + samples.capacity() * sizeof(float);
    const uintptr_t first = (begin + huge - 1) & ~(huge - 1);
    const uintptr_t last = end & ~(huge - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void makeRoom(std::vector<float>& piece, size_t room) {
    piece.reserve(room);
    preferHugePages(piece);
}

}  // namespace

SampleListBuilder::SampleListBuilder(size_t expected) {
    pieces_.emplace_back();
    makeRoom(pieces_.back(), std::clamp<size_t>(expected, 4096, kPiece));
}

void SampleListBuilder::append(const float* samples, size_t count) {
    size_ += count;
    while (count > 0) {
        std::vector<float>& piece = pieces_.back();
        if (piece.size() == kPiece) {
            pieces_.emplace_back();
            makeRoom(pieces_.back(), kPiece);
            continue;
        }
        const size_t now = std::min(count, kPiece - piece.size());
        // Within the first piece an unexpectedly long list grows as a vector does, never past a piece.
        if (piece.size() + now > piece.capacity())
            makeRoom(piece, std::min(kPiece, std::max(2 * piece.capacity(), piece.size() + now)));
        piece.insert(piece.end(), samples, samples + now);
        samples += now;
        count -= now;
    }
}

std::vector<float> SampleListBuilder::take() {
    std::vector<float> whole;
    if (pieces_.size() == 1) {
        whole = std::move(pieces_.front());
    } else {
        // The joined list's pages are taken only as it is written, and each piece
        // is given back once copied.
        makeRoom(whole, size_);
        for (std::vector<float>& piece : pieces_) {
            whole.insert(whole.end(), piece.begin(), piece.end());
            std::vector<float>().swap(piece);
        }
    }
    pieces_.clear();
    pieces_.emplace_back();
    size_ = 0;
    return whole;
}

}  // namespace quorilo::stt
