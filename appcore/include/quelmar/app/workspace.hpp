#pragma once
// The one stored form of everything the user has defined: every connection with its id, under a
// format version.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quelmar/app/definitions.hpp"
#include "quelmar/modbus/result.hpp"

namespace quelmar::app {

// Written by this build and the highest version it reads; 0 is read too but never written.
inline constexpr std::uint32_t WORKSPACE_VERSION = 1;

struct StoredConnection {
    std::uint64_t id = 0;
    ConnectionDef def;
    friend bool operator==(const StoredConnection&, const StoredConnection&) = default;
};

struct Workspace {
    std::uint32_t version = WORKSPACE_VERSION;
    std::vector<StoredConnection> connections;
    friend bool operator==(const Workspace&, const Workspace&) = default;
};

// Decodes the whole text as one Workspace. The error is the load command's answer: "invalid
// workspace file: " and the decoder's message with the place in the text where it was found.
modbus::Result<Workspace, std::string> workspace_from_json(std::string_view text);

// Refuses a document written by a newer format than this build reads.
modbus::Result<void, std::string> check_workspace_version(const Workspace& workspace);

// The document text in its two-blank-indent layout, connections in the order given. Cannot
// fail: text that is not valid UTF-8 is written with replacement characters.
std::string workspace_text(const Workspace& workspace);

}  // namespace quelmar::app
