#pragma once
#include <gtk/gtk.h>

#include <string>

namespace quelmar::shell {

// Tells the user of a failure at once: a modal message window over `parent` with the `primary`
// line, the `detail` under it and one OK button that closes it.
void show_failure(GtkWindow* parent, const std::string& primary, const std::string& detail);

}  // namespace quelmar::shell
