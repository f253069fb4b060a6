#pragma once

#include <cstdint>
#include <string>

// Thirty-two hex digits, sixteen bytes of noise of a line's own, the same
// for the same seed: rows with it pack about as small as real ones do, so
// that a few hundred thousand of them fill a small list.
inline std::string LineNoise(std::uint64_t seed)
{
    std::string hex;
    for (int word = 0; word < 2; ++word) {
        // splitmix64
        std::uint64_t z = (seed += 0x9E3779B97F4A7C15);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
        z ^= z >> 31;
        for (int shift = 60; shift >= 0; shift -= 4) {
            hex += "0123456789abcdef"[(z >> shift) & 0xF];
        }
    }
    return hex;
}
