#pragma once
// What the manager tells a running master. There is no stop command: a master stops when its
// command queue closes, which happens when the connection table drops its one lasting sender.

#include <boost/asio/any_io_executor.hpp>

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

namespace master_command {
struct Write {
    WriteOp op;
    engine::sync::OneshotSender<WriteOutcome> reply;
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
