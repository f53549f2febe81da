#pragma once
#include <webkit/webkit.h>

namespace quelmar::shell {

// Serves the packed page from memory under the app's scheme, with the page's
// Content-Security-Policy; paths that name no packed file get 404.
void register_page_scheme(WebKitWebContext* context);

}  // namespace quelmar::shell
