#pragma once
// A master's runs as the page received them. Events travel two ways: the start's "connected to"
// and the transport's frames through the converter, the actor's poll outcomes and its final
// "stopped" straight to the page. Each way keeps its order, but they are not ordered against each
// other, so an event belongs to the run whose "connected to" last came before it on its own way,
// or to the run whose "stopped" is the next one on the actor's. A whole run has its frames in
// request/response pairs, one poll outcome per transaction in the same order and "stopped" as the
// actor's last event; every event of it comes before every event of the next run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace quelmar::shell::testing {

inline bool is_state(const nlohmann::json& event, std::string_view prefix) {
    return event["type"] == "conn_state" && event["state"].get<std::string>().starts_with(prefix);
}

// The events that the actor puts on the page's queue itself.
inline bool from_the_actor(const nlohmann::json& event) {
    return event["type"] == "poll" || event["type"] == "write_result" || is_state(event, "stopped");
}

struct PageRun {
    std::vector<nlohmann::json> events;
    // Where its first and last events are among the connection's events.
    std::size_t first = std::numeric_limits<std::size_t>::max();
    std::size_t last = 0;
};

// The events of one connection, run by run. Frames before the first "connected to" are put in
// the first run, which whole_run then refuses.
inline std::vector<PageRun> runs_of(const std::vector<nlohmann::json>& events) {
    std::vector<PageRun> runs;
    std::size_t connected = 0;
    std::size_t stopped = 0;
    for (std::size_t at = 0; at < events.size(); ++at) {
        const nlohmann::json& event = events[at];
        std::size_t run = 0;
        if (from_the_actor(event)) {
            run = stopped;
            if (is_state(event, "stopped")) ++stopped;
        } else {
            if (is_state(event, "connected to")) ++connected;
            run = connected == 0 ? 0 : connected - 1;
        }
        if (runs.size() <= run) runs.resize(run + 1);
        runs[run].events.push_back(event);
        runs[run].first = std::min(runs[run].first, at);
        runs[run].last = at;
    }
    return runs;
}

// How many of `events` are frames with `note`.
inline std::size_t frames(const std::vector<nlohmann::json>& events, std::string_view note) {
    return static_cast<std::size_t>(std::count_if(
        events.begin(), events.end(),
        [note](const auto& e) { return e["type"] == "traffic" && e["note"] == note; }));
}

// A run in short: one word per event ("connected", "request", "response", "registers", "error",
// "stopped"), the middle left out of a long run, so that a failure shows what came in which order.
inline std::string shape(const std::vector<nlohmann::json>& events) {
    auto word = [](const nlohmann::json& e) -> std::string {
        if (e["type"] == "traffic") return e["note"];
        if (e["type"] == "poll") return e["outcome"]["status"];
        if (e["type"] == "conn_state") return e["state"].get<std::string>().substr(0, 9);
        return e["type"];
    };
    constexpr std::size_t ends = 12;
    std::string text;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (i == ends && events.size() > 2 * ends) {
            text += " ... (" + std::to_string(events.size() - 2 * ends) + " more)";
            i = events.size() - ends;
        }
        text += " " + word(events[i]);
    }
    return text;
}

// What is wrong with one run of polls against a device that answers every request; empty when
// nothing is. Only its last transaction may have been cut short by the stop, before or after its
// request went out: then its outcome is an error and its request, if sent, has no response.
inline std::string run_fault(const std::vector<nlohmann::json>& events) {
    std::vector<nlohmann::json> engine;
    std::vector<nlohmann::json> actor;
    for (const nlohmann::json& event : events) {
        (from_the_actor(event) ? actor : engine).push_back(event);
    }
    if (engine.empty() || !is_state(engine.front(), "connected to")) {
        return "its frames do not follow a \"connected to\"";
    }
    if (actor.empty() || !is_state(actor.back(), "stopped")) return "it has no \"stopped\"";
    std::vector<std::string> notes;
    for (std::size_t i = 1; i < engine.size(); ++i) {
        if (engine[i]["type"] != "traffic") return "foreign event " + engine[i].dump();
        notes.push_back(engine[i]["note"]);
        if (notes.back() != (notes.size() % 2 == 1 ? "request" : "response")) {
            return "frame " + std::to_string(notes.size()) + " is a " + notes.back() +
                   " out of turn";
        }
    }
    const std::vector<nlohmann::json> polls(actor.begin(), actor.end() - 1);
    for (const nlohmann::json& poll : polls) {
        if (poll["type"] != "poll") return "foreign event " + poll.dump();
    }
    const std::size_t requests = (notes.size() + 1) / 2;
    const std::size_t responses = notes.size() / 2;
    if (polls.size() < requests || polls.size() > responses + 1) {
        return std::to_string(polls.size()) + " poll outcomes for " + std::to_string(requests) +
               " requests and " + std::to_string(responses) + " responses";
    }
    for (std::size_t i = 0; i < polls.size(); ++i) {
        if ((i < responses) != (polls[i]["outcome"]["status"] == "registers")) {
            return "poll " + std::to_string(i) + " does not match its frames: " + polls[i].dump();
        }
    }
    return "";
}

// Run `k` of `runs` is whole, and the run before it ended on the page before it began.
inline ::testing::AssertionResult whole_run(const std::vector<PageRun>& runs, std::size_t k) {
    std::string fault = run_fault(runs[k].events);
    if (fault.empty() && k > 0 && runs[k - 1].last > runs[k].first) {
        fault = "its first event, " + runs[k].events.front().dump() +
                ", came before the last of the run before it, " + runs[k - 1].events.back().dump();
    }
    if (fault.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "run " << k + 1 << ": " << fault << "; the run:" << shape(runs[k].events);
}

}  // namespace quelmar::shell::testing
