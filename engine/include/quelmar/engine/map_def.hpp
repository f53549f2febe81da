#pragma once
// The stored tables of a simulated slave, as the user defines them. The live map is built from
// these; the JSON forms live with the other definition records in appcore.

#include <cstdint>
#include <vector>

namespace quelmar::engine {

struct RegRange {
    std::uint16_t start = 0;
    std::vector<std::uint16_t> values;
    friend bool operator==(const RegRange&, const RegRange&) = default;
};

struct BitRange {
    std::uint16_t start = 0;
    std::vector<bool> values;
    friend bool operator==(const BitRange&, const BitRange&) = default;
};

// Ranges are kept as stored, in list order: they may overlap, touch or stand in any order.
struct MapDef {
    std::vector<RegRange> holding;
    std::vector<RegRange> input;
    std::vector<BitRange> coils;
    std::vector<BitRange> discrete;
    friend bool operator==(const MapDef&, const MapDef&) = default;
};

enum class RegisterTable { Holding, Input };
enum class BitTable { Coils, Discrete };

}  // namespace quelmar::engine
