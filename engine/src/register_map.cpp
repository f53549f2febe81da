/*
 * Stores each table as a list of value ranges, each with a start address and a contiguous run of
 * values. Merging a block absorbs every range it overlaps or touches end to end, and the new
 * values win where they overlap, so the list stays sorted with gaps between ranges. Reads and
 * writes succeed only when one range holds the whole requested block, so a request that spans a
 * gap fails. build_register_map merges each table's listed ranges in turn.
 */
#include "quelmar/engine/register_map.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>

namespace quelmar::engine {

namespace {

constexpr std::uint32_t kAddressSpace = 65536;

template <typename Range>
std::uint32_t end_of(const Range& range) {
    // One past the last address, in 32 bits, so a range that ends at 65535 gives 65536 instead of
    // wrapping to 0.
    return std::uint32_t{range.start} + static_cast<std::uint32_t>(range.values.size());
}

template <typename Range, typename Values>
modbus::Result<void, MapError> merge(std::vector<Range>& table, std::uint16_t start,
                                     const Values& values) {
    // An empty block changes nothing and is accepted at any start.
    if (values.empty()) return {};
    const std::uint32_t s = start;
    // For example, 10 values at 65530 end at 65540 and are refused, while 6 values there end
    // exactly at 65536 and fit.
    const std::uint64_t e64 = std::uint64_t{s} + values.size();
    if (e64 > kAddressSpace) {
        return modbus::Err(fmt::format(
            "{} values at address {} would run past the last address 65535", values.size(), s));
    }
    const auto e = static_cast<std::uint32_t>(e64);

    std::uint32_t lo = s;
    std::uint32_t hi = e;
    std::vector<Range> kept;
    std::vector<const Range*> absorbed;
    kept.reserve(table.size());
    for (auto& range : table) {
        // The strict comparisons absorb ranges that merely touch: an existing [0, 5) and a new
        // block of 3 at address 5 become one range [0, 8).
        if (end_of(range) < s || range.start > e) {
            kept.push_back(std::move(range));
        } else {
            absorbed.push_back(&range);
            lo = std::min<std::uint32_t>(lo, range.start);
            hi = std::max(hi, end_of(range));
        }
    }

    Range merged;
    merged.start = static_cast<std::uint16_t>(lo);
    // Each absorbed range reaches [s, e), so their union has no gap and every slot is filled by
    // the copies below.
    merged.values.resize(hi - lo);
    for (const Range* range : absorbed) {
        std::copy(range->values.begin(), range->values.end(),
                  merged.values.begin() + (range->start - lo));
    }
    // The new values are copied last, so they overwrite absorbed values at the same addresses.
    std::copy(values.begin(), values.end(), merged.values.begin() + (s - lo));

    // The kept ranges are still in order and clear of the new one: it goes where its start fits.
    auto at = std::find_if(kept.begin(), kept.end(),
                           [lo](const Range& range) { return range.start > lo; });
    kept.insert(at, std::move(merged));
    table = std::move(kept);
    return {};
}

// The one range that holds the whole block [start, start + qty), if any.
template <typename Table>
auto holder(Table& table, std::uint16_t start, std::size_t qty) -> decltype(table.data()) {
    // A zero-length block has no holder, so reading or writing nothing fails instead of
    // succeeding.
    if (qty == 0) return nullptr;
    const std::uint64_t end = std::uint64_t{start} + qty;
    for (auto& range : table) {
        // Because merging joins touching ranges, a covered block lies inside a single range, and
        // the first one that covers it is the only one.
        if (range.start <= start && end_of(range) >= end) return &range;
    }
    return nullptr;
}

template <typename Range>
auto read(const std::vector<Range>& table, std::uint16_t start, std::uint16_t qty)
    -> std::optional<decltype(Range::values)> {
    const auto* range = holder(table, start, qty);
    if (!range) return std::nullopt;
    // For example, a range starting at 100 with 20 values, read at 105 with qty 3, yields its
    // values at indexes 5 to 7.
    const auto from = range->values.begin() + (start - range->start);
    return decltype(Range::values)(from, from + qty);
}

template <typename Range, typename Values>
bool write(std::vector<Range>& table, std::uint16_t start, const Values& values) {
    // A write never grows a range: only addresses already stored can change.
    auto* range = holder(table, start, values.size());
    if (!range) return false;
    std::copy(values.begin(), values.end(), range->values.begin() + (start - range->start));
    return true;
}

}  // namespace

modbus::Result<void, MapError> RegisterMap::merge_reg_range(
    RegisterTable table, std::uint16_t start, const std::vector<std::uint16_t>& values) {
    return merge(regs(table), start, values);
}

modbus::Result<void, MapError> RegisterMap::merge_bit_range(BitTable table, std::uint16_t start,
                                                            const std::vector<bool>& values) {
    return merge(bits(table), start, values);
}

std::optional<std::vector<std::uint16_t>> RegisterMap::read_reg_range(RegisterTable table,
                                                                      std::uint16_t start,
                                                                      std::uint16_t qty) const {
    return read(regs(table), start, qty);
}

std::optional<std::vector<bool>> RegisterMap::read_bit_range(BitTable table, std::uint16_t start,
                                                             std::uint16_t qty) const {
    return read(bits(table), start, qty);
}

bool RegisterMap::write_reg_range(RegisterTable table, std::uint16_t start,
                                  const std::vector<std::uint16_t>& values) {
    return write(regs(table), start, values);
}

bool RegisterMap::write_bit_range(BitTable table, std::uint16_t start,
                                  const std::vector<bool>& values) {
    return write(bits(table), start, values);
}

namespace {

modbus::Result<void, MapError> merge_stored(RegisterMap& map, RegisterTable table,
                                            const RegRange& range) {
    return map.merge_reg_range(table, range.start, range.values);
}

modbus::Result<void, MapError> merge_stored(RegisterMap& map, BitTable table,
                                            const BitRange& range) {
    return map.merge_bit_range(table, range.start, range.values);
}

template <typename Table, typename Ranges>
modbus::Result<void, MapError> merge_list(RegisterMap& map, Table table, const Ranges& ranges) {
    for (const auto& range : ranges) {
        // Within one table, merging stops at the first range that fails; earlier ranges stay
        // merged.
        if (auto merged = merge_stored(map, table, range); !merged) return merged;
    }
    return {};
}

}  // namespace

modbus::Result<RegisterMap, MapError> build_register_map(const MapDef& def) {
    RegisterMap map;
    // All four merges run before any result is checked; the error returned is the first failing
    // table in holding, input, coils, discrete order.
    for (auto merged : {merge_list(map, RegisterTable::Holding, def.holding),
                        merge_list(map, RegisterTable::Input, def.input),
                        merge_list(map, BitTable::Coils, def.coils),
                        merge_list(map, BitTable::Discrete, def.discrete)}) {
        if (!merged) return modbus::Err(std::move(merged).error());
    }
    return map;
}

}  // namespace quelmar::engine
