#pragma once
// Decodes one connection definition on both paths: inside a workspace text, and as a command's
// parsed argument; tests compare what each path gives.

#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "quelmar/app/argument_readers.hpp"
#include "quelmar/app/workspace.hpp"

namespace quelmar::app::testing_paths {

// The decoder's message alone: without the load's prefix and the place in the text.
inline std::string bare(const std::string& error) {
    static const std::regex decoration("^invalid workspace file: (.*) at line \\d+ column \\d+$");
    std::smatch m;
    return std::regex_match(error, m, decoration) ? m[1].str() : "undecorated: " + error;
}

inline std::string wrap_def(const std::string& def) {
    return R"({"version":1,"connections":[{"id":1,"def":)" + def + "}]}";
}

// The definition, or the message without decoration.
inline modbus::Result<ConnectionDef, std::string> def_from_text(const std::string& def) {
    auto ws = workspace_from_json(wrap_def(def));
    if (!ws) return modbus::Err{bare(ws.error())};
    return ws.value().connections.at(0).def;
}

inline modbus::Result<ConnectionDef, std::string> def_from_argument(const std::string& def) {
    return connection_def_from_json(nlohmann::json::parse(def));
}

}  // namespace quelmar::app::testing_paths
