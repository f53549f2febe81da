#pragma once

#include <boost/system/error_code.hpp>
#include <string>

namespace quelmar::engine {

// "{message} (os error {number})" for errors the operating system reported; other errors (end of
// stream, name lookup) carry no system number and give their message alone.
std::string os_error_text(const boost::system::error_code& ec);

}  // namespace quelmar::engine
