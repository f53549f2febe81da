#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "core/bridge_protocol.hpp"
#include "core/save_failed_event.hpp"

namespace quelmar::shell {
namespace {

using nlohmann::json;

TEST(BridgeProtocol, RequestsAsThePagePostsThem) {
    auto parsed = parse_bridge_request(R"({"cmd":"get_polls","args":{"id":2}})");
    ASSERT_TRUE(std::holds_alternative<BridgeRequest>(parsed));
    EXPECT_EQ(std::get<BridgeRequest>(parsed).cmd, "get_polls");
    EXPECT_EQ(std::get<BridgeRequest>(parsed).args, json({{"id", 2}}));

    // invoke(cmd) without args posts no args member (JSON.stringify drops undefined).
    for (const char* text :
         {R"({"cmd":"list_connections"})", R"({"cmd":"list_connections","args":null})"}) {
        auto without = parse_bridge_request(text);
        ASSERT_TRUE(std::holds_alternative<BridgeRequest>(without)) << text;
        EXPECT_EQ(std::get<BridgeRequest>(without).args, json::object()) << text;
    }
    // Not an object: handed on, so the shell can answer its own argument error.
    auto array_args = parse_bridge_request(R"({"cmd":"get_polls","args":[1]})");
    ASSERT_TRUE(std::holds_alternative<BridgeRequest>(array_args));
    EXPECT_TRUE(std::get<BridgeRequest>(array_args).args.is_array());

    for (const char* text :
         {"", "not json", "[]", "{}", R"({"cmd":7})", R"({"args":{}})", R"({"cmd":"x",)"}) {
        auto bad = parse_bridge_request(text);
        ASSERT_TRUE(std::holds_alternative<std::string>(bad)) << text;
        EXPECT_EQ(std::get<std::string>(bad), "malformed command message");
    }
}

TEST(BridgeProtocol, EnvelopesCarryValuesAndErrorTextsUnchanged) {
    EXPECT_EQ(ok_envelope("null"), R"({"ok":true,"value":null})");
    EXPECT_EQ(ok_envelope(R"([{"id":1}])"), R"({"ok":true,"value":[{"id":1}]})");
    const std::string error = "invalid args `op` for command `write_value`: \"quoted\"\n\u2014";
    const auto envelope = json::parse(error_envelope(error));
    EXPECT_EQ(envelope, json({{"ok", false}, {"error", error}}));
    EXPECT_EQ(unknown_command_error("List_Connections"), "unknown command List_Connections");
}

// Texts that are not UTF-8 (an OS error text in a Latin-1 locale, say), each with what the page
// gets: every ill-formed sequence becomes U+FFFD, the rest stays.
const std::pair<std::string, std::string> kNotUtf8[] = {
    {"a\x80z", "a\uFFFDz"},                  // lone continuation byte
    {"f\xC3", "f\uFFFD"},                    // sequence cut at the end
    {"\xE2\x80 x", "\uFFFD x"},              // sequence cut before a space
    {"\xC0\xAF", "\uFFFD\uFFFD"},            // overlong '/'
    {"\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD"},  // overlong '/', three bytes
    {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate half
    {"Zugriff f\xFCr root verweigert", "Zugriff f\uFFFDr root verweigert"},  // Latin-1
};

// The sink the shell hands to a command: whatever the answer's text, the call gets exactly one
// envelope, and it is valid JSON.
TEST(BridgeProtocol, EveryCallSettlesOnceEvenWhenItsErrorTextIsNotUtf8) {
    for (const auto& [text, shown] : kNotUtf8) {
        std::vector<std::string> sent;
        AnswerSink sink = answer_once([&](std::string envelope) { sent.push_back(envelope); });
        sink({false, text});
        sink({true, "null"});
        ASSERT_EQ(sent.size(), 1u) << text;
        EXPECT_EQ(json::parse(sent[0], nullptr, false), json({{"ok", false}, {"error", shown}}))
            << text;
    }
    std::vector<std::string> sent;
    AnswerSink sink = answer_once([&](std::string envelope) { sent.push_back(envelope); });
    sink({true, R"({"id":1})"});
    sink({false, "late"});
    EXPECT_EQ(sent, std::vector<std::string>{R"({"ok":true,"value":{"id":1}})"});
}

TEST(BridgeProtocol, OnlyTheAppsOwnOriginIsTheApp) {
    const std::pair<const char*, bool> cases[] = {
        {"quelmar://app/index.html", true},
        {"quelmar://app/", true},
        {"quelmar://app", true},
        {"quelmar://application/index.html", false},
        {"quelmar://app.evil/x", false},
        {"https://app/index.html", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& [uri, app] : cases) EXPECT_EQ(is_app_uri(uri), app) << uri;
}

BridgeRequest request(const char* cmd, json args) {
    return {cmd, std::move(args)};
}

TEST(EventFacility, ListenAnswersNewIdsAndUnlistenForgets) {
    EventListeners listeners;
    auto first = handle_event_command(
        listeners,
        request("event:listen", {{"event", "ui-event"}, {"target", "any"}, {"handler", 5}}));
    auto second = handle_event_command(
        listeners,
        request("event:listen", {{"event", "ui-event"}, {"target", "any"}, {"handler", 9}}));
    auto other = handle_event_command(
        listeners,
        request("event:listen", {{"event", "other"}, {"target", "any"}, {"handler", 1}}));
    EXPECT_EQ(*first, (CommandAnswer{true, "1"}));
    EXPECT_EQ(*second, (CommandAnswer{true, "2"}));
    EXPECT_EQ(*other, (CommandAnswer{true, "3"}));
    ASSERT_EQ(listeners.of("ui-event").size(), 2u);
    EXPECT_EQ(listeners.of("ui-event")[1].handler, 9u);

    // The listener id belongs to its event: unlistening it under another name changes nothing.
    EXPECT_EQ(*handle_event_command(
                  listeners, request("event:unlisten", {{"event", "other"}, {"eventId", 1}})),
              (CommandAnswer{true, "null"}));
    EXPECT_EQ(listeners.of("ui-event").size(), 2u);
    handle_event_command(listeners,
                         request("event:unlisten", {{"event", "ui-event"}, {"eventId", 1}}));
    ASSERT_EQ(listeners.of("ui-event").size(), 1u);
    EXPECT_EQ(listeners.of("ui-event")[0].id, 2u);
    EXPECT_EQ(handle_event_command(listeners, request("get_polls", {{"id", 1}})), std::nullopt);
}

TEST(EventFacility, MalformedArgumentsAreTheShellsArgumentError) {
    const std::pair<const char*, json> cases[] = {
        {"event:listen", {{"target", "any"}, {"handler", 1}}},
        {"event:listen", {{"event", "ui-event"}, {"target", "window"}, {"handler", 1}}},
        {"event:listen", {{"event", "ui-event"}, {"target", "any"}}},
        {"event:listen", {{"event", "ui-event"}, {"target", "any"}, {"handler", -1}}},
        {"event:listen", {{"event", "ui-event"}, {"target", "any"}, {"handler", "1"}}},
        {"event:unlisten", {{"event", "ui-event"}}},
        {"event:unlisten", {{"eventId", 1}}},
    };
    for (const auto& [cmd, args] : cases) {
        EventListeners listeners;
        auto answer = handle_event_command(listeners, request(cmd, args));
        ASSERT_TRUE(answer) << args;
        EXPECT_FALSE(answer->ok) << args;
        EXPECT_TRUE(answer->text.starts_with(std::string("invalid args for command `") + cmd))
            << answer->text;
        EXPECT_TRUE(listeners.of("ui-event").empty());
    }
}

// The records a script hands to runCallback, as [handler, record] pairs in call order.
nlohmann::json emitted_calls(const std::string& script) {
    const std::string head = "for(const[h,r]of JSON.parse(";
    const std::string tail = "))window.__QUELMAR_IPC__.runCallback(h,r);";
    EXPECT_TRUE(script.starts_with(head) && script.ends_with(tail)) << script;
    const auto literal = script.substr(head.size(), script.size() - head.size() - tail.size());
    return nlohmann::json::parse(nlohmann::json::parse(literal).get<std::string>());
}

TEST(EventFacility, EmissionCallsEveryListenersCallbackWithEachEventRecordInOrder) {
    EventListeners listeners;
    listeners.listen("ui-event", 5);
    listeners.listen("ui-event", 9);
    listeners.listen("other", 7);
    const std::vector<EmissionBuffer::Event> batch = {
        {"ui-event", R"({"type":"state","text":"say \"hi\"\n"})"},
        {"nobody", "{}"},
        {"ui-event", R"({"type":"traffic","hex":"01 03"})"},
    };
    const auto calls = emitted_calls(emission_script(listeners, batch));
    const auto record = [](int id, const char* payload) {
        return nlohmann::json{
            {"event", "ui-event"}, {"id", id}, {"payload", nlohmann::json::parse(payload)}};
    };
    EXPECT_EQ(calls, nlohmann::json::array({
                         {5, record(1, R"({"type":"state","text":"say \"hi\"\n"})")},
                         {9, record(2, R"({"type":"state","text":"say \"hi\"\n"})")},
                         {5, record(1, R"({"type":"traffic","hex":"01 03"})")},
                         {9, record(2, R"({"type":"traffic","hex":"01 03"})")},
                     }));
    EXPECT_EQ(emission_script(listeners, {{"nobody", "{}"}}), "");
    EXPECT_EQ(emission_script(EventListeners{}, batch), "");
}

// A payload's strings are written by the backend and may carry bytes that are not UTF-8; the
// script's text stays valid and the page gets U+FFFD in their place.
TEST(EventFacility, EmissionReplacesWhatIsNotUtf8InPayloads) {
    EventListeners listeners;
    listeners.listen("ui-event", 5);
    for (const auto& [text, shown] : kNotUtf8) {
        const std::vector<EmissionBuffer::Event> batch = {
            {"ui-event", R"({"type":"state","text":")" + text + R"("})"}};
        const auto calls = emitted_calls(emission_script(listeners, batch));
        ASSERT_EQ(calls.size(), 1u) << text;
        EXPECT_EQ(calls[0][1]["payload"], json({{"type", "state"}, {"text", shown}})) << text;
    }
}

// A failed save reaches the page's listeners of "save-failed" alone, as the text the message
// window shows; a path is the user's own bytes and need not be UTF-8.
TEST(EventFacility, ASaveFailureReachesItsListenersAsItsText) {
    EventListeners listeners;
    listeners.listen("ui-event", 5);
    listeners.listen("save-failed", 8);
    // Each detail with the text the page gets.
    std::vector<std::pair<std::string, std::string>> details;
    for (const char* detail :
         {"/home/u/Downloads/workspace.qlws: Not a directory (os error 20)",
          "/home/u/\"A\\b\"\n/workspace.qlws: No space left on device (os error 28)"}) {
        details.push_back({detail, detail});
    }
    for (const auto& [text, shown] : kNotUtf8) {
        details.push_back({"/home/" + text, "/home/" + shown});
    }
    for (const auto& [detail, shown] : details) {
        const auto calls = emitted_calls(emission_script(listeners, {save_failed_event(detail)}));
        EXPECT_EQ(calls,
                  json::array({{8, {{"event", "save-failed"}, {"id", 2}, {"payload", shown}}}}))
            << detail;
    }
}

}  // namespace
}  // namespace quelmar::shell
