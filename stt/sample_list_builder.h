#pragma once
// Builds one long list of samples without ever holding it twice in memory. A
// vector that outgrows its room is copied into one twice as large, holding up
// to three times its samples for a moment. Here the samples are written into
// an anonymous mapping that grows in place (the kernel moves its pages, it
// does not copy them), with room for as many as are expected; at the end they
// are copied into the list handed out, and each stretch copied is given back
// at once. Only pages written are ever taken, so the peak is the samples plus
// one stretch.
#include <cstddef>
#include <vector>

namespace quorilo::stt {

class SampleListBuilder {
  public:
    // `expected`: how many samples are likely (0: unknown); room for more than
    // kMostExpected is not taken on a header's word.
    explicit SampleListBuilder(size_t expected);
    ~SampleListBuilder();
    SampleListBuilder(const SampleListBuilder&) = delete;
    SampleListBuilder& operator=(const SampleListBuilder&) = delete;

    // Throws std::bad_alloc when no room can be had.
    void append(const float* samples, size_t count);
    size_t size() const { return size_; }
    // The whole list; the builder is empty afterwards.
    std::vector<float> take();

    static constexpr size_t kMostExpected = size_t(1) << 31;  // 8 GiB of samples, 37 hours at 16 kHz
    static constexpr size_t kStretch = size_t(1) << 20;       // samples copied and given back at a time

  private:
    void reserve(size_t samples);
    void release();

    float* data_ = nullptr;
    size_t capacity_ = 0;  // samples
    size_t size_ = 0;
};

}  // namespace quorilo::stt
