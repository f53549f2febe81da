#pragma once
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "core/app_state.hpp"
#include "core/command_answer.hpp"

namespace quelmar::shell {

// The shell's command handler. A name that is one of the 15 commands, matched exactly, starts
// that command as a task of its own and returns true at once; the task answers through `answer`.
// Commands take the manager lock in the order of their calls. Any other name returns false and
// runs nothing.
bool route_command(const std::shared_ptr<AppState>& state, const std::string& name,
                   nlohmann::json args, AnswerSink answer);

}  // namespace quelmar::shell
