/*
 * Writes a Workspace as pretty-printed JSON: "version", then "connections" as an array of objects,
 * each holding "id" and "def". It also refuses a workspace whose version is newer than this build
 * supports.
 */
#include <string>

#include "quelmar/app/record_writers.hpp"
#include "quelmar/app/workspace.hpp"

namespace quelmar::app {

std::string workspace_text(const Workspace& workspace) {
    std::string out;
    JsonWriter w(out, JsonWriter::Layout::Pretty);
    w.begin_object();
    w.key("version");
    w.number(workspace.version);
    w.key("connections");
    w.begin_array();
    for (const auto& stored : workspace.connections) {
        w.begin_object();
        w.key("id");
        w.number(stored.id);
        w.key("def");
        write_json(w, stored.def);
        w.end_object();
    }
    w.end_array();
    w.end_object();
    return out;
}

modbus::Result<void, std::string> check_workspace_version(const Workspace& workspace) {
    // Equal or older versions pass. A newer one fails with a message naming both version numbers.
    if (workspace.version <= WORKSPACE_VERSION) return {};
    return modbus::Err{"workspace was saved by a newer version (file v" +
                       std::to_string(workspace.version) + ", this build supports v" +
                       std::to_string(WORKSPACE_VERSION) + ") \u2014 update Quelmar"};
}

}  // namespace quelmar::app
