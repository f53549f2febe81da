// Saving the table as a workspace document and loading one in its place.

#include "support/manager_fixture.hpp"

namespace quelmar::app::test {
namespace {

using ManagerWorkspace = ManagerTest;

// Running connections are saved as their stored definitions, and a load stops them all and
// brings back the same ids and definitions, stopped. What a remote master wrote into a running
// slave is not part of the document.
TEST_F(ManagerWorkspace, RoundTripWithRunningConnections) {
    MapDef map;
    map.holding.push_back({0, {10, 20}});
    const auto slave = manager->add(tcp_slave("127.0.0.1", 0, map));
    ASSERT_TRUE(run(manager->start(slave)).ok());
    ASSERT_TRUE(run(manager->set_slave_bits(slave, BitTable::Coils, 2, {true})).ok());
    const auto master =
        manager->add(tcp_master("127.0.0.1", manager->bound_addr(slave)->port(),
                                {read_poll(1, PollFunction::ReadHolding, 0, 2, 50)}));
    ASSERT_TRUE(run(manager->start(master)).ok());
    ASSERT_TRUE(run(manager->write(master, write_op::Register{1, 99})).ok());
    const auto rows_before = manager->list();
    const ConnectionDef slave_def = manager->get(slave).value()->def;
    const ConnectionDef master_def = manager->get(master).value()->def;

    const std::string text = workspace_to_json(*manager);
    auto document = workspace_from_json(text);
    ASSERT_TRUE(document.ok()) << document.error();
    ASSERT_TRUE(check_workspace_version(document.value()).ok());
    ASSERT_TRUE(run(manager->load(std::move(document).value())).ok());

    EXPECT_FALSE(manager->is_running(slave));
    EXPECT_FALSE(manager->is_running(master));
    auto rows = manager->list();
    ASSERT_EQ(rows.size(), rows_before.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].id, rows_before[i].id);
        EXPECT_EQ(rows[i].detail, rows_before[i].detail);
        EXPECT_FALSE(rows[i].running);
    }
    EXPECT_EQ(manager->get(slave).value()->def, slave_def);
    EXPECT_EQ(manager->get(master).value()->def, master_def);
    MapDef stored = map;
    stored.coils.push_back({2, {true}});
    EXPECT_EQ(run(manager->slave_map(slave)).value(), stored) << "the remote write is gone";
    EXPECT_EQ(manager->add(tcp_slave("127.0.0.1", 0)), 3u);
    EXPECT_EQ(workspace_to_json(*manager).substr(0, 100), text.substr(0, 100));

    // Both tasks reported their end before the load answered; the slave's text still passes
    // through the converter on its way to the page.
    bool master_stopped = false;
    bool slave_stopped = false;
    events_until([&](const UiEvent& e) {
        master_stopped = master_stopped || e == UiEvent(UiEvent::ConnState{master, "stopped"});
        slave_stopped = slave_stopped || e == UiEvent(UiEvent::ConnState{slave, "stopped"});
        return master_stopped && slave_stopped;
    });
    EXPECT_TRUE(master_stopped);
    EXPECT_TRUE(slave_stopped);
}

// A document is decoded and its version tested before the table is touched: a refused one
// leaves the running connections and the next id as they were.
TEST_F(ManagerWorkspace, RefusedDocumentLeavesEverythingUntouched) {
    const auto slave = manager->add(tcp_slave("127.0.0.1", 0));
    ASSERT_TRUE(run(manager->start(slave)).ok());
    const std::string newer = R"({"version": 2, "connections": []})";
    auto decoded = workspace_from_json(newer);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(
        check_workspace_version(decoded.value()).error(),
        "workspace was saved by a newer version (file v2, this build supports v1) \xE2\x80\x94 "
        "update Quelmar");
    EXPECT_FALSE(workspace_from_json(R"({"version": 1, "connections": [] } x)").ok());
    EXPECT_TRUE(manager->is_running(slave));
    EXPECT_EQ(manager->add(tcp_slave("127.0.0.1", 0)), 2u);
}

}  // namespace
}  // namespace quelmar::app::test
