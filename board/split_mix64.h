// A small deterministic generator for seeded board contents (a new
// board's cells, the bytes a power cycle loses, a part's times, a flaky
// bit's reads).
#pragma once

#include <stdint.h>

namespace board {

class SplitMix64 {
public:
    // The step each number takes the state by.
    static constexpr uint64_t STEP = 0x9E3779B97F4A7C15ull;

    explicit SplitMix64(uint64_t seed) : state_(seed) {}
    uint64_t next()
    {
        uint64_t z = (state_ += STEP);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint8_t next_byte() { return (uint8_t)(next() >> 56); }

private:
    uint64_t state_;
};

}  // namespace board
