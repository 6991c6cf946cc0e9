#include "FanCore/HeatTest/SplitMix.h"

uint64_t SplitMix::next() {
    state += 0x9E3779B97F4A7C15u;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

uint64_t SplitMix::below(uint64_t bound) {
    // The exact 128-bit product: unsigned __int128 is a 128-bit integer in GCC
    // and clang on x86-64 and arm64 alike, so every machine draws the same.
    // (__extension__ says the type is wanted under -Wpedantic.)
    __extension__ typedef unsigned __int128 u128;
    u128 product = u128(next()) * bound;
    auto low = static_cast<uint64_t>(product);
    if (low < bound) {
        const uint64_t threshold = (0 - bound) % bound; // (2^64 − bound) mod bound
        while (low < threshold) {
            product = u128(next()) * bound;
            low = static_cast<uint64_t>(product);
        }
    }
    return static_cast<uint64_t>(product >> 64);
}
