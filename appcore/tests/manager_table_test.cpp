// The connection table and the operations that need no running connection.

#include <limits>

#include "support/manager_fixture.hpp"

namespace quelmar::app::test {
namespace {

// Builds a named "rtu" master with 8 data bits, no parity, 1 stop bit, a 1000 ms timeout and no
// polls. Only port, baud and unit vary, and those three are what its list row shows, e.g. "COM1
// 9600bps unit 1".
RtuMaster rtu_master(std::string port, std::uint32_t baud, std::uint8_t unit) {
    return RtuMaster{"rtu", std::move(port), baud, 8, Parity::None, 1, unit, 1000, {}};
}

Workspace workspace_of(std::vector<std::uint64_t> ids) {
    Workspace w;
    for (auto id : ids)
        w.connections.push_back({id, tcp_master("10.0.0." + std::to_string(id % 250), 502)});
    return w;
}

using ManagerTable = ManagerTest;

// Ids start at 1 on a fresh table and only count up. After removing 2 the next add gets 3, not 2,
// and removing 2 again fails because the entry is gone.
TEST_F(ManagerTable, IdsCountUpAndAreNeverHandedOutTwice) {
    EXPECT_EQ(manager->add(tcp_master("127.0.0.1", 502)), 1u);
    EXPECT_EQ(manager->add(tcp_master("127.0.0.1", 502)), 2u);
    EXPECT_TRUE(run(manager->remove(2)).ok());
    EXPECT_EQ(manager->add(tcp_master("127.0.0.1", 502)), 3u);
    EXPECT_EQ(run(manager->remove(2)).error(), "no connection 2");
}

// Entries are loaded out of order (10, 2, 1) and of all three kinds. list returns them sorted by
// id, each with id, name, kind, a running flag and a detail text built from the definition.
TEST_F(ManagerTable, RowsOfEveryKindSortedById) {
    ASSERT_TRUE(run(manager->load(Workspace{1,
                                            {{10, tcp_slave("0.0.0.0", 502, {}, 7)},
                                             {2, tcp_master("127.0.0.1", 502)},
                                             {1, rtu_master("COM1", 9600, 1)}}}))
                    .ok());
    EXPECT_EQ(manager->list(), (std::vector<ConnectionSummary>{
                                   {1, "rtu", "rtu_master", false, "COM1 9600bps unit 1"},
                                   {2, "master", "tcp_master", false, "127.0.0.1:502 unit 1"},
                                   {10, "slave", "tcp_slave", false, "0.0.0.0:502"},
                               }));
}

// Queries on unknown ids answer false or nullopt, while get, stop and start fail naming the id. A
// freshly added slave is stopped, so it has no bound address.
TEST_F(ManagerTable, UnknownIdsAndStoppedEntries) {
    EXPECT_TRUE(manager->list().empty());
    EXPECT_FALSE(manager->is_running(4));
    EXPECT_EQ(manager->bound_addr(4), std::nullopt);
    EXPECT_EQ(manager->get(7).error(), "no connection 7");
    EXPECT_EQ(run(manager->stop(9)).error(), "no connection 9");
    EXPECT_EQ(run(manager->start(5)).error(), "no connection 5");

    const auto id = manager->add(tcp_slave("127.0.0.1", 0));
    EXPECT_TRUE(run(manager->stop(id)).ok()) << "stopping a stopped entry succeeds";
    EXPECT_FALSE(manager->is_running(id));
    EXPECT_EQ(manager->bound_addr(id), std::nullopt);
    EXPECT_TRUE(events_for(50ms).empty()) << "and sends nothing";
}

// Each operation checks the id first, then the kind and state of the entry. An empty expected
// string means success. The messages name ids 1 and 2, which holds only because these are the
// first two adds on a fresh table. A stopped master takes set_polls but refuses write, and a
// stopped slave takes every slave edit.
TEST_F(ManagerTable, OperationErrorsInTheirOrder) {
    const auto master = manager->add(tcp_master("127.0.0.1", 502));
    const auto slave = manager->add(tcp_slave("127.0.0.1", 0));
    struct Case {
        std::uint64_t id;
        std::string write, set_polls, slave_map, set_registers, set_bits;
    };
    const std::vector<Case> cases{
        {99, "no connection 99", "no connection 99", "no connection 99", "no connection 99",
         "no connection 99"},
        {master, "connection 1 is not a running master", "", "connection 1 is not a slave",
         "connection 1 is not a slave", "connection 1 is not a slave"},
        {slave, "connection 2 is not a running master", "a slave has no polls", "", "", ""},
    };
    // Turns success into an empty string, so one comparison checks both that the call failed and
    // its exact text.
    auto error_of = [](const auto& outcome) {
        return outcome.ok() ? std::string() : outcome.error();
    };
    for (const Case& c : cases) {
        // Labels every failure in this iteration with the case's id.
        SCOPED_TRACE(c.id);
        EXPECT_EQ(error_of(run(manager->write(c.id, write_op::Coil{1, true}))), c.write);
        EXPECT_EQ(error_of(run(manager->set_polls(c.id, {}))), c.set_polls);
        EXPECT_EQ(error_of(run(manager->slave_map(c.id))), c.slave_map);
        EXPECT_EQ(error_of(run(manager->set_slave_registers(c.id, RegisterTable::Holding, 0, {1}))),
                  c.set_registers);
        EXPECT_EQ(error_of(run(manager->set_slave_bits(c.id, BitTable::Coils, 0, {true}))),
                  c.set_bits);
    }
}

// polls of an unknown id or of a slave is an empty list, not an error. set_polls on a stopped
// master replaces the whole list, so the 700 ms poll is gone. The new polls are kept as given and
// in order, even though both are built with the same first argument 5.
TEST_F(ManagerTable, PollsOfStoppedMastersAndOfAnythingElse) {
    const auto master = manager->add(
        tcp_master("127.0.0.1", 502, {read_poll(1, PollFunction::ReadHolding, 0, 8, 700)}));
    const auto slave = manager->add(tcp_slave("127.0.0.1", 0));
    EXPECT_TRUE(manager->polls(42).empty());
    EXPECT_TRUE(manager->polls(slave).empty());
    const std::vector<PollDef> replaced{read_poll(5, PollFunction::ReadCoils, 3, 2, 0, false),
                                        read_poll(5, PollFunction::ReadInput, 1, 1, 10)};
    ASSERT_TRUE(run(manager->set_polls(master, replaced)).ok());
    EXPECT_EQ(manager->polls(master), replaced);
}

// A stopped slave's stored map is an edit log: each edit appends one range, nothing is merged.
TEST_F(ManagerTable, StoppedSlaveEditsAppendToTheStoredMap) {
    MapDef initial;
    initial.holding.push_back({0, {1, 2, 3}});
    const auto slave = manager->add(tcp_slave("127.0.0.1", 0, initial));
    // Overlaps the initial range at address 1 but is stored as a second holding range, not merged
    // into the first.
    ASSERT_TRUE(run(manager->set_slave_registers(slave, RegisterTable::Holding, 1, {9})).ok());
    // An empty value list is still recorded as a range.
    ASSERT_TRUE(run(manager->set_slave_registers(slave, RegisterTable::Input, 5, {})).ok());
    // One value at 65535 ends exactly on the last address, so it fits.
    ASSERT_TRUE(run(manager->set_slave_bits(slave, BitTable::Discrete, 65535, {true})).ok());
    ASSERT_TRUE(run(manager->set_slave_bits(slave, BitTable::Coils, 0, {false, true})).ok());
    MapDef expected = initial;
    expected.holding.push_back({1, {9}});
    expected.input.push_back({5, {}});
    expected.discrete.push_back({65535, {true}});
    expected.coils.push_back({0, {false, true}});
    // For a stopped slave, slave_map returns the stored definition map, edits included.
    EXPECT_EQ(run(manager->slave_map(slave)).value(), expected);

    // A range running past the last address is refused before anything is stored.
    EXPECT_EQ(run(manager->set_slave_registers(slave, RegisterTable::Holding, 65526,
                                               std::vector<std::uint16_t>(11)))
                  .error(),
              "11 values at address 65526 would run past the last address 65535");
    // The check is start + count - 1 <= 65535. Here 65526 + 11 - 1 = 65536 and 65535 + 2 - 1 =
    // 65536, so both are refused.
    EXPECT_EQ(run(manager->set_slave_bits(slave, BitTable::Coils, 65535, {true, true})).error(),
              "2 values at address 65535 would run past the last address 65535");
    // The refused edits left no trace in the stored map.
    EXPECT_EQ(run(manager->slave_map(slave)).value(), expected);
    // 65526 + 10 - 1 = 65535 lands exactly on the last address and is accepted.
    EXPECT_TRUE(run(manager->set_slave_registers(slave, RegisterTable::Holding, 65526,
                                                 std::vector<std::uint16_t>(10)))
                    .ok());
}

// The master added before the load is dropped, so only the two loaded entries remain. The next id
// is one above the highest loaded id: max(5, 3) + 1 = 6.
TEST_F(ManagerTable, LoadReplacesTheTableAndSetsTheNextId) {
    manager->add(tcp_master("127.0.0.1", 502));
    ASSERT_TRUE(run(manager->load(workspace_of({5, 3}))).ok());
    EXPECT_EQ(manager->list().size(), 2u);
    EXPECT_EQ(manager->add(tcp_slave("127.0.0.1", 0)), 6u);

    // The later of two entries with one id wins.
    Workspace twice = workspace_of({4, 4});
    // Only the second of the two id-4 entries is renamed, so the surviving name shows which entry
    // won.
    std::get<TcpMaster>(twice.connections[1].def).name = "second";
    ASSERT_TRUE(run(manager->load(twice)).ok());
    ASSERT_EQ(manager->list().size(), 1u);
    EXPECT_EQ(manager->list()[0].name, "second");

    // An empty workspace clears the table and restarts ids at 1.
    ASSERT_TRUE(run(manager->load(Workspace{1, {}})).ok());
    EXPECT_TRUE(manager->list().empty());
    EXPECT_EQ(manager->add(tcp_slave("127.0.0.1", 0)), 1u);
}

// The highest id leaves no id above it: later adds must still never replace an entry.
TEST_F(ManagerTable, LoadingTheHighestIdNeverLetsAnAddReplaceAnEntry) {
    // Loading the maximum id means a plain max + 1 would wrap. With {top, 1, 2}, the next add gets
    // 3. With {top - 1, top}, the add must take a third, distinct id, so the table grows to 3.
    constexpr auto top = std::numeric_limits<std::uint64_t>::max();
    ASSERT_TRUE(run(manager->load(workspace_of({top, 1, 2}))).ok());
    EXPECT_EQ(manager->add(tcp_slave("127.0.0.1", 0)), 3u);
    ASSERT_TRUE(run(manager->load(workspace_of({top - 1, top}))).ok());
    const auto id = manager->add(tcp_slave("127.0.0.1", 0));
    EXPECT_NE(id, top - 1);
    EXPECT_NE(id, top);
    EXPECT_EQ(manager->list().size(), 3u);
}

TEST_F(ManagerTable, SavedDocumentListsEntriesByAscendingId) {
    // An empty table saves as version 1 with an empty connections array, in exactly this
    // two-space-indented layout.
    EXPECT_EQ(workspace_to_json(*manager), "{\n  \"version\": 1,\n  \"connections\": []\n}");
    ASSERT_TRUE(run(manager->load(workspace_of({10, 2, 7}))).ok());
    // Loaded in the order 10, 2, 7, the entries are saved by ascending id. The decoded document
    // therefore equals a workspace built directly from 2, 7, 10.
    auto saved = workspace_from_json(workspace_to_json(*manager));
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(saved.value(), workspace_of({2, 7, 10}));
}

}  // namespace
}  // namespace quelmar::app::test
