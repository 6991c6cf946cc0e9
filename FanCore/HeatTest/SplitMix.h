#pragma once

#include <cstdint>

/// The SplitMix64 generator: a 64-bit state stepped by a fixed odd constant
/// and mixed. Equal seeds give equal sequences on every machine.
struct SplitMix {
    uint64_t state;

    /// The state is the seed, unchanged.
    explicit SplitMix(uint64_t seed) : state(seed) {}

    /// The next value; advances the state.
    uint64_t next();

    /// A value drawn uniformly from 0 … bound − 1 (bound > 0) by multiply and
    /// reject: the high half of next() × bound, drawn again while the low half
    /// falls in the biased zone below (2^64 − bound) mod bound.
    uint64_t below(uint64_t bound);
};
