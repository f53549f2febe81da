/*
 * Implements the JSON message protocol between the shell and its page. A posted text becomes a
 * BridgeRequest, and the event commands are answered here from the EventListeners table. Other
 * commands reply through a sink from answer_once that turns a CommandAnswer into an envelope once.
 * emission_script turns an event batch into one script calling the page's callbacks, with texts
 * escaped through json_string so the JSON stays valid.
 */
#include "core/bridge_protocol.hpp"

#include <fmt/format.h>

#include <atomic>
#include <exception>
#include <iterator>
#include <memory>
#include <utility>

namespace quelmar::shell {

using nlohmann::json;

bool is_app_uri(std::string_view uri) {
    return uri.starts_with(kPageOrigin) &&
           (uri.size() == kPageOrigin.size() || uri[kPageOrigin.size()] == '/');
}

std::variant<BridgeRequest, std::string> parse_bridge_request(std::string_view text) {
    // With exceptions off, bad JSON yields a discarded value that is not an object, so it takes
    // the malformed branch instead of throwing.
    json message = json::parse(text, nullptr, false);
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
        return std::string("malformed command message");
    }
    BridgeRequest request{message["cmd"].get<std::string>(), json::object()};
    // args is kept as given when present; checking that it is an object is left to the caller.
    if (auto args = message.find("args"); args != message.end() && !args->is_null()) {
        request.args = std::move(*args);
    }
    return request;
}

std::string ok_envelope(std::string_view value_json) {
    // value_json goes in unescaped, so it must already be valid JSON text.
    return fmt::format(R"({{"ok":true,"value":{}}})", value_json);
}

namespace {

std::string json_string(std::string_view text) {
    return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::string error_envelope(std::string_view error_text) {
    return fmt::format(R"({{"ok":false,"error":{}}})", json_string(error_text));
}

std::string answer_envelope(const CommandAnswer& answer) {
    return answer.ok ? ok_envelope(answer.text) : error_envelope(answer.text);
}

AnswerSink answer_once(std::function<void(std::string envelope)> send) {
    // The flag is shared by every copy of the returned function, so the first answer wins even
    // when copies run on different threads; exchange claims it atomically.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    return [answered, send = std::move(send)](CommandAnswer answer) {
        if (answered->exchange(true)) return;
        std::string envelope;
        try {
            envelope = answer_envelope(answer);
        } catch (const std::exception&) {
            // Out of memory for a large value: the call still settles, as a failure.
            envelope = R"({"ok":false,"error":"internal error"})";
        }
        send(std::move(envelope));
    };
}

std::string unknown_command_error(std::string_view name) {
    return fmt::format("unknown command {}", name);
}

std::string args_not_object_error(std::string_view name) {
    return fmt::format("invalid args for command `{}`: the arguments are not a JSON object", name);
}

std::uint64_t EventListeners::listen(const std::string& event, std::uint64_t handler) {
    // Ids start at 1, rise with every listen and are not reset by clear, so ids from an old
    // document are not handed out again.
    const std::uint64_t id = next_id_++;
    by_event_[event][id] = handler;
    return id;
}

void EventListeners::unlisten(const std::string& event, std::uint64_t id) {
    auto found = by_event_.find(event);
    if (found == by_event_.end()) return;
    found->second.erase(id);
    // An event with no listeners left is dropped, so by_event_ keeps no empty entries; an unknown
    // event or id is ignored.
    if (found->second.empty()) by_event_.erase(found);
}

std::vector<EventListeners::Listener> EventListeners::of(const std::string& event) const {
    std::vector<Listener> listeners;
    if (auto found = by_event_.find(event); found != by_event_.end()) {
        // Listeners come in ascending id order, which is the order they were registered.
        for (const auto& [id, handler] : found->second) listeners.push_back({id, handler});
    }
    return listeners;
}

namespace {

std::optional<std::string> string_member(const json& args, const char* key) {
    auto found = args.find(key);
    if (found == args.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<std::uint64_t> id_member(const json& args, const char* key) {
    auto found = args.find(key);
    if (found == args.end() || !found->is_number_integer()) return std::nullopt;
    // Negative numbers and non-integers such as 1.5 are rejected.
    if (found->is_number_unsigned()) return found->get<std::uint64_t>();
    const auto value = found->get<std::int64_t>();
    if (value < 0) return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

CommandAnswer event_args_error(std::string_view command, std::string_view expected) {
    return {false, fmt::format("invalid args for command `{}`: expected {}", command, expected)};
}

}  // namespace

std::optional<CommandAnswer> handle_event_command(EventListeners& listeners,
                                                  const BridgeRequest& request) {
    if (request.cmd == "event:listen") {
        const auto event = string_member(request.args, "event");
        const auto target = string_member(request.args, "target");
        const auto handler = id_member(request.args, "handler");
        // target is compared as an optional, so a missing target fails as well.
        if (!event || target != "any" || !handler) {
            return event_args_error(request.cmd,
                                    "{event: string, target: \"any\", handler: callback id}");
        }
        // The answer is the new listener id as JSON number text, which the page script pairs with
        // the handler.
        return CommandAnswer{true, std::to_string(listeners.listen(*event, *handler))};
    }
    if (request.cmd == "event:unlisten") {
        const auto event = string_member(request.args, "event");
        const auto id = id_member(request.args, "eventId");
        if (!event || !id) {
            return event_args_error(request.cmd, "{event: string, eventId: listener id}");
        }
        listeners.unlisten(*event, *id);
        return CommandAnswer{true, "null"};
    }
    return std::nullopt;
}

std::string emission_script(const EventListeners& listeners,
                            const std::vector<EmissionBuffer::Event>& batch) {
    std::string records;
    // A batch is nearly always events of one name: their listeners are looked up once per run.
    const std::string* name = nullptr;
    std::string event_json;
    std::vector<EventListeners::Listener> targets;
    for (const auto& event : batch) {
        // Runs of one name cost a single lookup; interleaved names such as A, B, A cost three.
        if (name == nullptr || *name != event.name) {
            name = &event.name;
            event_json = json_string(event.name);
            targets = listeners.of(event.name);
        }
        for (const auto& listener : targets) {
            records += records.empty() ? '[' : ',';
            // Each record is [handler, {event, id, payload}] with payload_json unescaped. For
            // example, one listener with id 1 and handler 7 on "tick" with payload 5 gives
            // [[7,{"event":"tick","id":1,"payload":5}]].
            fmt::format_to(std::back_inserter(records),
                           R"([{},{{"event":{},"id":{},"payload":{}}}])", listener.handler,
                           event_json, listener.id, event.payload_json);
        }
    }
    if (records.empty()) return records;
    records += ']';
    // The array is embedded as a JSON string literal; the page parses it and calls runCallback
    // with each handler and record.
    return fmt::format("for(const[h,r]of JSON.parse({}))window.__QUELMAR_IPC__.runCallback(h,r);",
                       json_string(records));
}

}  // namespace quelmar::shell
