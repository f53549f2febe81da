#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/command_answer.hpp"
#include "core/emission_buffer.hpp"

namespace quelmar::shell {

// The app's own origin and the address of its page; only pages under that origin are served,
// get the bridge objects and may call commands.
inline constexpr std::string_view kPageOrigin = "quelmar://app";
inline constexpr const char* kPageUri = "quelmar://app/index.html";

bool is_app_uri(std::string_view uri);

// A command call posted by the page: the text JSON.stringify({cmd, args}).
struct BridgeRequest {
    std::string cmd;
    nlohmann::json args;
};

// The request, or the shell's error text for a message that is not one. A missing or null args
// member stands for an empty object.
std::variant<BridgeRequest, std::string> parse_bridge_request(std::string_view text);

// The reply envelope the page's invoke unwraps: {"ok":true,"value":...} or {"ok":false,...}.
// An error text may come from the system in any encoding: what is not UTF-8 in it is replaced
// (U+FFFD), so that writing an envelope never fails.
std::string ok_envelope(std::string_view value_json);
std::string error_envelope(std::string_view error_text);
std::string answer_envelope(const CommandAnswer& answer);

// The sink of one command call: its first answer goes to `send` as an envelope, on the
// answering thread; later answers are ignored. Once an answer is taken, an envelope is always
// sent, so the page's call settles.
AnswerSink answer_once(std::function<void(std::string envelope)> send);

std::string unknown_command_error(std::string_view name);
std::string args_not_object_error(std::string_view name);

// The listeners of the shell's event facility: event name -> listener id -> page callback id.
class EventListeners {
  public:
    struct Listener {
        std::uint64_t id;
        std::uint64_t handler;
    };

    std::uint64_t listen(const std::string& event, std::uint64_t handler);
    void unlisten(const std::string& event, std::uint64_t id);
    std::vector<Listener> of(const std::string& event) const;
    // A new document has its own callbacks; the old ones are gone with the old page.
    void clear() { by_event_.clear(); }

  private:
    std::uint64_t next_id_ = 1;
    std::map<std::string, std::map<std::uint64_t, std::uint64_t>, std::less<>> by_event_;
};

// Answers event:listen and event:unlisten; nullopt for any other command.
std::optional<CommandAnswer> handle_event_command(EventListeners& listeners,
                                                  const BridgeRequest& request);

// The script that hands every event of `batch`, in order, to every listener's page callback;
// empty when nobody listens. The records travel as one JSON text that the page parses in one go:
// a program of as many object literals costs the page several times more to compile.
std::string emission_script(const EventListeners& listeners,
                            const std::vector<EmissionBuffer::Event>& batch);

// The user script that installs the page's two bridge objects.
extern const std::string_view kBridgeScript;

}  // namespace quelmar::shell
