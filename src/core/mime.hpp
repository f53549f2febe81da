#pragma once
#include <string_view>

namespace quelmar::shell {

// The Content-Type a packed page file is served with, chosen by its extension.
std::string_view mime_type_for(std::string_view path);

}  // namespace quelmar::shell
