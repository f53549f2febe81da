#pragma once
#include <functional>
#include <optional>
#include <string>

#include "core/command_answer.hpp"
#include "core/page_events.hpp"

namespace quelmar::shell {

struct ShellConfig {
    std::string application_id;
    std::string title;
    int width;
    int height;
    int min_width;
    int min_height;
    // Lets WebKitWebDriver drive the window; never on unless asked for on the command line.
    bool automation = false;
};

// Runs once on the main thread after the window and its web view are built, before any command
// is served; it gets the shell's event emission.
using SetupStep = std::function<void(PageEvents& events)>;

// Builds the window with the packed page and the bridge, runs `setup`, then the event loop until
// the window closes. The error text when the shell cannot run (no display, for one).
std::optional<std::string> run_shell(const ShellConfig& config, SetupStep setup,
                                     CommandHandler handler);

}  // namespace quelmar::shell
