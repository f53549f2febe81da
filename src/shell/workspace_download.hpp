#pragma once
#include <webkit/webkit.h>

#include "core/page_events.hpp"

namespace quelmar::shell {

// Saves what the page of `view` offers as a download (the workspace) into the user's download
// folder under the offered name: the folder is made when it is set up but missing, the home
// folder takes its place when none is set up, and an earlier file is replaced only by a whole
// new one. A save that fails is told at once in a message window over the view's window, and to
// the page through `emission` (see save_failed_event), as the page has already read it as saved.
void save_workspace_downloads(WebKitWebView* view, PageEmission& emission);

}  // namespace quelmar::shell
