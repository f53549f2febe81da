#pragma once
// Shows UI events in test failures as the page would receive them.

#include <ostream>

#include "quelmar/app/ui_event.hpp"

namespace quelmar::app {

inline void PrintTo(const UiEvent& event, std::ostream* os) {
    *os << ui_event_to_json(event);
}

}  // namespace quelmar::app
