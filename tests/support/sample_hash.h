// FNV-1a over the bit patterns of float samples, so that a change in the last bit shows.
#pragma once

#include <bit>
#include <cstdint>
#include <span>

namespace kestrune::test {

// Each pinned hash was taken one way: a sample's pattern fed as four bytes, low byte first, or
// as one 32-bit word per step.
enum class HashStep { Bytes, Words };

template <HashStep STEP>
struct SampleHash {
    uint64_t value = 0xcbf29ce484222325u;

    void add(std::span<const float> samples) {
        for (float s : samples) {
            const uint32_t bits = std::bit_cast<uint32_t>(s);
            if constexpr (STEP == HashStep::Bytes) {
                for (int b = 0; b < 4; ++b) mix((bits >> (8 * b)) & 0xFFu);
            } else {
                mix(bits);
            }
        }
    }

  private:
    void mix(uint32_t v) {
        value ^= v;
        value *= 0x100000001b3u;
    }
};

}  // namespace kestrune::test
