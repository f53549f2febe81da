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
// is served.
using SetupStep = std::function<void()>;

// Builds the window with the packed page and the bridge, which serves `emission` to the page,
// runs `setup`, then the event loop until the window closes. The bridge has gone when this
// returns; `emission` then drops what is still emitted. The error text when the shell cannot run
// (no display, for one).
std::optional<std::string> run_shell(const ShellConfig& config, PageEmission& emission,
                                     SetupStep setup, CommandHandler handler);

}  // namespace quelmar::shell
