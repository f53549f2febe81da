#pragma once
// What the manager tells a running master. There is no stop command: a master stops when its
// command queue closes, which happens when the connection table drops its one lasting sender.

#include <boost/asio/any_io_executor.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "quelmar/app/command_records.hpp"
#include "quelmar/app/definitions.hpp"
#include "quelmar/engine/sync/oneshot.hpp"
#include "quelmar/engine/sync/queue.hpp"
#include "quelmar/modbus/result.hpp"

namespace quelmar::app {

// Success, or the text the user reads for the failure.
using WriteOutcome = modbus::Result<void, std::string>;

// Settles, once, whether a queued write still goes to the device: the actor takes it as it starts
// the write, the command withdraws it when it gives up waiting. Whoever comes first wins, so a
// write answered as failed is never sent afterwards.
class WriteClaim {
  public:
    bool take() { return settle(State::taken); }
    bool withdraw() { return settle(State::withdrawn); }

  private:
    enum class State { open, taken, withdrawn };
    bool settle(State to) {
        State open = State::open;
        return state_.compare_exchange_strong(open, to, std::memory_order_acq_rel);
    }
    std::atomic<State> state_{State::open};
};

namespace master_command {
struct Write {
    WriteOp op;
    engine::sync::OneshotSender<WriteOutcome> reply;
    // Without a claim the write is the actor's to carry out.
    std::shared_ptr<WriteClaim> claim;
    // Past it the transaction is cut short: the command answers no later than this.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};
struct SetPolls {
    std::vector<PollDef> polls;
};
}  // namespace master_command

class MasterCommand : public std::variant<master_command::Write, master_command::SetPolls> {
  public:
    using Write = master_command::Write;
    using SetPolls = master_command::SetPolls;
    using variant::variant;
};

inline constexpr std::size_t MASTER_COMMAND_QUEUE_CAPACITY = 64;

inline std::pair<engine::sync::Sender<MasterCommand>, engine::sync::Receiver<MasterCommand>>
master_command_queue(boost::asio::any_io_executor executor) {
    return engine::sync::make_queue<MasterCommand>(std::move(executor),
                                                   MASTER_COMMAND_QUEUE_CAPACITY);
}

}  // namespace quelmar::app
