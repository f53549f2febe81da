#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "core/app_state.hpp"
#include "core/command_answer.hpp"

namespace quelmar::shell {

// The shell's command handler. A name that is one of the 15 commands, matched exactly, starts
// that command as a task of its own on `executor` and returns true at once; the task answers
// through `answer`. Any other name returns false and runs nothing.
bool route_command(const std::shared_ptr<AppState>& state,
                   const boost::asio::any_io_executor& executor, const std::string& name,
                   nlohmann::json args, AnswerSink answer);

}  // namespace quelmar::shell
