#pragma once
#include <webkit/webkit.h>

namespace quelmar::shell {

// Saves what the page of `view` offers as a download (the workspace) into the user's download
// folder under the offered name: the folder is made when it is set up but missing, the home
// folder takes its place when none is set up, and an earlier file is replaced only by a whole
// new one. A save that fails is told at once in a message window over the view's window.
void save_workspace_downloads(WebKitWebView* view);

}  // namespace quelmar::shell
