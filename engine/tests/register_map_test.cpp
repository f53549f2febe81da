/*
 * Tests a register map that keeps, for each table, a list of contiguous runs of values sorted by
 * start address. Merging joins runs that overlap or touch, with the newer values winning, and
 * refuses a run that would pass address 65535 without changing the map. build_register_map feeds a
 * definition's lists through the same merges, in order. Reads and writes succeed only when one
 * stored range covers every requested address; gaps, overruns, zero quantities and address
 * wrap-around all fail, and a failed write leaves the map equal to a copy taken before it.
 */
#include "quelmar/engine/register_map.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace quelmar::engine {
namespace {

using Regs = std::vector<std::uint16_t>;
using Bits = std::vector<bool>;

// Makes n consecutive values starting at first: run(6, 5) is {6, 7, 8, 9, 10}. With the value
// equal to the address, a run stored in the wrong place shows up in the comparison.
Regs run(std::uint16_t first, std::size_t n) {
    Regs values(n);
    std::iota(values.begin(), values.end(), first);
    return values;
}

// Arguments for one merge_reg_range call on the holding table.
struct Merge {
    std::uint16_t start;
    Regs values;
};

TEST(RegisterMap, MergesJoinOverlappingAndTouchingRunsWithTheNewRunWinning) {
    struct Case {
        const char* name;
        std::vector<Merge> merges;
        std::vector<RegRange> want;
    };
    // Worked cases. Runs at 10 to 12 and 13 to 14 touch and become one range. Runs at 0 to 4 and 6
    // to 10 leave address 5 empty, so they stay apart. 10 to 14 and 0 to 4 have the gap 5 to 9,
    // and filling it joins all three. Nine values at 0 cover 0 to 8, swallowing {2} and 6 to 7,
    // while 20 stays separate. 65526 plus 10 values ends at 65535.
    const Case cases[] = {
        {"touching runs join", {{10, {1, 2, 3}}, {13, {4, 5}}}, {{10, {1, 2, 3, 4, 5}}}},
        {"a one-address gap stays",
         {{0, run(0, 5)}, {6, run(6, 5)}},
         {{0, run(0, 5)}, {6, run(6, 5)}}},
        {"a run filling the gap joins both sides",
         {{10, run(10, 5)}, {0, run(0, 5)}, {5, run(5, 5)}},
         {{0, run(0, 15)}}},
        {"an inner run changes only its addresses",
         {{10, run(100, 10)}, {12, {7, 8}}},
         {{10, {100, 101, 7, 8, 104, 105, 106, 107, 108, 109}}}},
        {"a run covering several ranges and gaps",
         {{2, {1}}, {6, {2, 2}}, {20, {3}}, {0, run(50, 9)}},
         {{0, run(50, 9)}, {20, {3}}}},
        {"ranges are listed by ascending start whatever the merge order",
         {{300, {3}}, {100, {1}}, {65535, {9}}, {200, {2}}, {0, {0}}},
         {{0, {0}}, {100, {1}}, {200, {2}}, {300, {3}}, {65535, {9}}}},
        {"an empty run leaves no trace", {{5, {}}}, {}},
        {"ten values at 65526 end exactly at the limit",
         {{65526, run(0, 10)}},
         {{65526, run(0, 10)}}},
    };
    for (const auto& c : cases) {
        RegisterMap map;
        for (const auto& m : c.merges) {
            // Every merge in these cases is in range, so each must succeed.
            EXPECT_TRUE(map.merge_reg_range(RegisterTable::Holding, m.start, m.values)) << c.name;
        }
        // The whole list is compared, so both the joined values and the ascending order of starts
        // are checked.
        EXPECT_EQ(map.holding(), c.want) << c.name;
        // Merges into the holding table must leave the input table untouched.
        EXPECT_TRUE(map.input().empty()) << c.name;
    }
}

TEST(RegisterMap, ARunPastTheLastAddressIsRefusedAndNothingIsStored) {
    RegisterMap map;
    // A stored run makes the later equality check show that a refused merge alters nothing already
    // there.
    ASSERT_TRUE(map.merge_reg_range(RegisterTable::Input, 65520, {1, 2}));
    const auto before = map;
    // 65526 plus 11 values would end at 65536, one past the last address. In the same way, 2 coils
    // at 65535 end at 65536.
    auto refused = map.merge_reg_range(RegisterTable::Input, 65526, run(0, 11));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "11 values at address 65526 would run past the last address 65535");
    EXPECT_FALSE(map.merge_bit_range(BitTable::Coils, 65535, {true, true}));
    EXPECT_EQ(map, before);
}

TEST(RegisterMap, BuildMergesStoredListsInOrderAndRefusesAnOverlongRange) {
    MapDef def;
    // Order matters: {9} at 1 is merged after {1, 2, 3} at 0 and replaces the 2, giving {1, 9, 3}.
    // The empty run at 7 leaves nothing. The input runs at 5 and 6 touch and join. The coils at 0
    // to 1 and 4 keep the gap at 2 to 3.
    def.holding = {{0, {1, 2, 3}}, {1, {9}}, {7, {}}};
    def.input = {{5, {50}}, {6, {60}}};
    def.coils = {{0, {true, false}}, {4, {true}}};
    def.discrete = {{65535, {true}}};
    auto map = build_register_map(def);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->holding(), (std::vector<RegRange>{{0, {1, 9, 3}}}));
    EXPECT_EQ(map->input(), (std::vector<RegRange>{{5, {50, 60}}}));
    EXPECT_EQ(map->coils(), (std::vector<BitRange>{{0, {true, false}}, {4, {true}}}));
    EXPECT_EQ(map->discrete(), (std::vector<BitRange>{{65535, {true}}}));

    // 65530 plus 7 values ends at 65536, so the whole build is refused, even though every earlier
    // list was valid.
    def.coils.push_back({65530, Bits(7, true)});
    auto refused = build_register_map(def);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "7 values at address 65530 would run past the last address 65535");
}

TEST(RegisterMap, ReadsAndWritesAreServedByOneRangeOnly) {
    RegisterMap map;
    // Holding ends up with ranges 0 to 4 and 6 to 9, with a gap at 5. Input has 10 to 14 and 65534
    // to 65535.
    ASSERT_TRUE(map.merge_reg_range(RegisterTable::Holding, 0, run(0, 5)));
    ASSERT_TRUE(map.merge_reg_range(RegisterTable::Holding, 6, run(6, 4)));
    ASSERT_TRUE(map.merge_reg_range(RegisterTable::Input, 10, run(10, 5)));
    ASSERT_TRUE(map.merge_reg_range(RegisterTable::Input, 65534, {1, 2}));

    struct Read {
        RegisterTable table;
        std::uint16_t start;
        std::uint16_t qty;
        std::optional<Regs> want;
    };
    // A zero quantity gives nullopt, not an empty vector. With 16-bit addresses, 65535 plus 2
    // would wrap to 1, so the end must be computed without wrapping for that read to be refused.
    // Address 0 of the input table has no range at all.
    const Read reads[] = {
        {RegisterTable::Input, 12, 3, Regs{12, 13, 14}},
        {RegisterTable::Input, 12, 4, std::nullopt},  // runs past the range's end
        {RegisterTable::Input, 12, 0, std::nullopt},
        {RegisterTable::Holding, 0, 10, std::nullopt},  // crosses the gap at 5
        {RegisterTable::Holding, 6, 4, Regs{6, 7, 8, 9}},
        {RegisterTable::Input, 65535, 1, Regs{2}},
        {RegisterTable::Input, 65535, 2, std::nullopt},  // the sum must not wrap
        {RegisterTable::Input, 0, 1, std::nullopt},
    };
    for (const auto& r : reads) {
        EXPECT_EQ(map.read_reg_range(r.table, r.start, r.qty), r.want)
            << "table " << int(r.table) << " start " << r.start << " qty " << r.qty;
    }

    const auto before = map;
    // Address 5 is the gap, and 3 for 3 runs from 3 to 5, past the end of the range at 0 to 4; an
    // empty write is refused as well.
    EXPECT_FALSE(map.write_reg_range(RegisterTable::Holding, 5, {1}));
    EXPECT_FALSE(map.write_reg_range(RegisterTable::Holding, 3, {1, 1, 1}));
    EXPECT_FALSE(map.write_reg_range(RegisterTable::Holding, 0, {}));
    EXPECT_EQ(map, before) << "failed writes change nothing and create nothing";
    // Addresses 7 to 8 lie inside 6 to 9, so the second range by start takes 70 and 80 in place of
    // 7 and 8.
    EXPECT_TRUE(map.write_reg_range(RegisterTable::Holding, 7, {70, 80}));
    EXPECT_EQ(map.holding()[1], (RegRange{6, {6, 70, 80, 9}}));

    // Coils 0 to 7 start false. The write at 3 sets coils 3 and 4, and nothing was ever merged
    // into the discrete table, so any read of it fails.
    ASSERT_TRUE(map.merge_bit_range(BitTable::Coils, 0, Bits(8, false)));
    EXPECT_TRUE(map.write_bit_range(BitTable::Coils, 3, {true, true}));
    EXPECT_EQ(map.read_bit_range(BitTable::Coils, 0, 8),
              (Bits{false, false, false, true, true, false, false, false}));
    EXPECT_EQ(map.read_bit_range(BitTable::Discrete, 0, 1), std::nullopt);
}

}  // namespace
}  // namespace quelmar::engine
