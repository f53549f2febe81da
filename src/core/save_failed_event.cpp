/*
 * Builds the save-failed event, with the failure text as one JSON string.
 */
#include "core/save_failed_event.hpp"

#include <string>
#include <utility>

#include "quelmar/app/json_writer.hpp"

namespace quelmar::shell {

EmissionBuffer::Event save_failed_event(std::string_view detail) {
    std::string payload;
    app::append_json_string(payload, detail);
    return {"save-failed", std::move(payload)};
}

}  // namespace quelmar::shell
