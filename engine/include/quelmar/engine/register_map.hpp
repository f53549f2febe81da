#pragma once
// The live data of a running simulated slave. The map is sparse: an address exists only where a
// range holds it. Within each table the ranges are sorted by start, never empty, never overlapping
// or touching, and end at or before 65536.
//
// A merge creates addresses (definitions and edits); an in-place write only replaces values that
// one range already holds (remote masters).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quelmar/engine/map_def.hpp"
#include "quelmar/engine/sync/rw_lock.hpp"
#include "quelmar/engine/sync/spin_lock.hpp"
#include "quelmar/modbus/result.hpp"

namespace quelmar::engine {

// Why a run could not be merged: the text shown to the user.
using MapError = std::string;

class RegisterMap {
  public:
    // Refused (nothing merged) when a run would end past address 65535.
    modbus::Result<void, MapError> merge_reg_range(RegisterTable table, std::uint16_t start,
                                                   const std::vector<std::uint16_t>& values);
    modbus::Result<void, MapError> merge_bit_range(BitTable table, std::uint16_t start,
                                                   const std::vector<bool>& values);

    // A copy of qty values when one range holds them all; nothing for qty 0.
    std::optional<std::vector<std::uint16_t>> read_reg_range(RegisterTable table,
                                                             std::uint16_t start,
                                                             std::uint16_t qty) const;
    std::optional<std::vector<bool>> read_bit_range(BitTable table, std::uint16_t start,
                                                    std::uint16_t qty) const;

    // True when one range held every address and took the values; otherwise nothing changes.
    bool write_reg_range(RegisterTable table, std::uint16_t start,
                         const std::vector<std::uint16_t>& values);
    bool write_bit_range(BitTable table, std::uint16_t start, const std::vector<bool>& values);

    const std::vector<BitRange>& coils() const { return coils_; }
    const std::vector<BitRange>& discrete() const { return discrete_; }
    const std::vector<RegRange>& holding() const { return holding_; }
    const std::vector<RegRange>& input() const { return input_; }

    friend bool operator==(const RegisterMap&, const RegisterMap&) = default;

  private:
    std::vector<RegRange>& regs(RegisterTable table) {
        return table == RegisterTable::Holding ? holding_ : input_;
    }
    const std::vector<RegRange>& regs(RegisterTable table) const {
        return table == RegisterTable::Holding ? holding_ : input_;
    }
    std::vector<BitRange>& bits(BitTable table) {
        return table == BitTable::Coils ? coils_ : discrete_;
    }
    const std::vector<BitRange>& bits(BitTable table) const {
        return table == BitTable::Coils ? coils_ : discrete_;
    }

    std::vector<BitRange> coils_;
    std::vector<BitRange> discrete_;
    std::vector<RegRange> holding_;
    std::vector<RegRange> input_;
};

// Merges every stored range, list by list (holding, input, coils, discrete) in list order, so
// later ranges win where they overlap. Fails on the first range that would end past 65535.
modbus::Result<RegisterMap, MapError> build_register_map(const MapDef& def);

// A running slave's map behind its lock, shared by its listener, its clients and the edits.
struct LockedRegisterMap {
    explicit LockedRegisterMap(RegisterMap initial) : map(std::move(initial)) {}
    sync::RwLock lock;
    // The slave's clients, which run on several threads, take turns at `lock` by this one, so
    // that at most one of them at a time meets the lock and none of them queues in it behind
    // another client (see the slave).
    sync::SpinLock client_turn;
    RegisterMap map;
};
using SharedRegisterMap = std::shared_ptr<LockedRegisterMap>;

inline SharedRegisterMap make_shared_register_map(RegisterMap map) {
    return std::make_shared<LockedRegisterMap>(std::move(map));
}

}  // namespace quelmar::engine
