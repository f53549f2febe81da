#pragma once
#include <string_view>

#include "core/emission_buffer.hpp"

namespace quelmar::shell {

// The page reads a workspace as saved once it has handed the file over, and the window writes
// the file only after that. When the write fails, this event tells the page so: its payload is
// the failure's text ("{path}: {reason}", as the message window shows it) as a JSON string.
EmissionBuffer::Event save_failed_event(std::string_view detail);

}  // namespace quelmar::shell
