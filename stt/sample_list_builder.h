#pragma once
// Builds one long list of samples whose final length is known only at the end,
// without ever holding it twice: a vector that outgrows its room is copied into
// one twice its size (three times the samples at that moment), so the samples
// go into pieces of at most 64 MiB instead, each written once, and are joined
// at the end while the pieces are let go one by one. The peak stays at the
// samples plus about one piece.
#include <cstddef>
#include <vector>

namespace quorilo::stt {

class SampleListBuilder {
  public:
    // `expected`: how many samples are likely (0: unknown); the first piece is
    // made that large when that is within one piece.
    explicit SampleListBuilder(size_t expected);

    void append(const float* samples, size_t count);
    size_t size() const { return size_; }
    // The whole list; the builder is empty afterwards.
    std::vector<float> take();

    static constexpr size_t kPiece = size_t(1) << 24;  // samples: 64 MiB

  private:
    std::vector<std::vector<float>> pieces_;
    size_t size_ = 0;
};

}  // namespace quorilo::stt
