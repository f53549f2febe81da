/*
 * Formats an error code for the user and appends the raw number for system and generic errors, as
 * in "... (os error 5)".
 */
#include "quelmar/engine/os_error.hpp"

#include <fmt/format.h>

namespace quelmar::engine {

std::string os_error_text(const boost::system::error_code& ec) {
    const auto& category = ec.category();
    if (category == boost::system::system_category() ||
        category == boost::system::generic_category()) {
        return fmt::format("{} (os error {})", ec.message(), ec.value());
    }
    return ec.message();
}

}  // namespace quelmar::engine
