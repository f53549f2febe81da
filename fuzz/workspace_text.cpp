// Any text offered as a workspace document.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "check.hpp"
#include "quelmar/app/workspace.hpp"

using namespace quelmar::app;

namespace {

// The message reaches the page inside a JSON string, so it must be valid UTF-8.
bool valid_utf8(const std::string& text) {
    try {
        (void)nlohmann::json(text).dump();
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto ws = workspace_from_json(text);
    if (!ws) {
        FUZZ_CHECK(ws.error().starts_with("invalid workspace file: "));
        FUZZ_CHECK(ws.error().find(" at line ") != std::string::npos);
        FUZZ_CHECK(valid_utf8(ws.error()));
        return 0;
    }
    (void)check_workspace_version(ws.value());
    // Whatever decodes is written again and must read back as itself.
    const auto again = workspace_from_json(workspace_text(ws.value()));
    FUZZ_CHECK(again);
    FUZZ_CHECK(again.value() == ws.value());
    return 0;
}
