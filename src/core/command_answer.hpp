#pragma once
#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

namespace quelmar::shell {

// What a command answers: on success the JSON text of its value, otherwise its error text.
struct CommandAnswer {
    bool ok;
    std::string text;

    bool operator==(const CommandAnswer&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const CommandAnswer& answer) {
        return out << (answer.ok ? "ok " : "error ") << answer.text;
    }
};

// Takes a command's one answer; may be called from any thread.
using AnswerSink = std::function<void(CommandAnswer)>;

// The shell's command handler: false declines a command name it does not know, and then the
// sink is never called.
using CommandHandler =
    std::function<bool(const std::string& name, nlohmann::json args, AnswerSink answer)>;

}  // namespace quelmar::shell
