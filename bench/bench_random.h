// A small reproducible PRNG for the benchmarks' generated corpora.
#ifndef URLSKIP_BENCH_BENCH_RANDOM_H_
#define URLSKIP_BENCH_BENCH_RANDOM_H_

#include <cstddef>
#include <cstdint>

namespace urlskip::bench {

// SplitMix64: small, fast and the same on every platform, so a seed always gives one corpus.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  size_t below(size_t bound) { return static_cast<size_t>(next() % bound); }
  bool percent(unsigned chance) { return below(100) < chance; }

 private:
  uint64_t state_;
};

}  // namespace urlskip::bench

#endif  // URLSKIP_BENCH_BENCH_RANDOM_H_
