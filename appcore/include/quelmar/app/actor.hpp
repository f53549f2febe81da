#pragma once
// A running master: one task that owns the connection to the device and the list of polls, runs
// every enabled poll on its interval, carries out the writes it is sent, and reports each outcome
// as a UI event. It ends when its command queue closes.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "quelmar/app/master_command.hpp"
#include "quelmar/app/master_transport.hpp"
#include "quelmar/app/run_gates.hpp"
#include "quelmar/app/run_stop.hpp"
#include "quelmar/app/ui_event.hpp"
#include "quelmar/engine/sync/queue.hpp"
#include "quelmar/modbus/pdu.hpp"

namespace quelmar::app {

using ActorClock = std::chrono::steady_clock;

struct PollSlot {
    std::uint64_t poll_id = 0;
    ActorClock::time_point due;
    friend bool operator==(const PollSlot&, const PollSlot&) = default;
};

// One slot per enabled poll, in list order, each due at `now`.
std::vector<PollSlot> build_poll_schedule(const std::vector<PollDef>& polls,
                                          ActorClock::time_point now);

modbus::Request write_request(const WriteOp& op);
modbus::Request read_request(const PollDef& poll);
PollOutcome read_outcome(const modbus::Response& response);

// Where a run's events go: the UI-event queue, as far as the run's phase lets them (run_gates.hpp).
struct RunEvents {
    engine::sync::Sender<UiEvent> queue;
    std::shared_ptr<const engine::RunStatus> run;
};

// Once a stop is asked for, nothing new starts: the transaction in progress ends by the stop's cut
// at the latest, commands still queued are answered "master actor is no longer running", and the
// run reports "stopped" and ends, closing its transport. A stopping run's events go onto the
// UI-event queue without waiting for room.
boost::asio::awaitable<void> run_master_actor(std::unique_ptr<MasterTransport> transport,
                                              std::vector<PollDef> polls,
                                              engine::sync::Receiver<MasterCommand> commands,
                                              RunEvents events, StopReceiver stop,
                                              std::uint64_t conn);

}  // namespace quelmar::app
