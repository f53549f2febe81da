// Quelmar: the window with the page, the connection manager behind the commands, the demo pair.

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "core/commands.hpp"
#include "core/startup.hpp"
#include "quelmar/engine/runtime.hpp"
#include "shell/bridge.hpp"
#include "shell/calm_memory.hpp"
#include "shell/web_shell.hpp"

using namespace quelmar;

int main(int argc, char** argv) {
    shell::ShellConfig config{
        .application_id = "io.quelmar.app",
        .title = "Quelmar",
        .width = 1400,
        .height = 900,
        .min_width = 1000,
        .min_height = 640,
    };
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--automation") config.automation = true;
    }

    // The runtime's threads emit events into it until the process ends, after the window has
    // gone: it outlives them.
    shell::PageEmission page(shell::kEmissionCapacity, shell::run_on_main_thread);
    engine::Runtime runtime;
    // Set by the setup step, which the shell runs before it serves any command.
    std::shared_ptr<shell::AppState> state;
    auto setup = [&] { state = shell::setup_step(runtime, page); };
    auto commands = [&](const std::string& name, nlohmann::json args, shell::AnswerSink answer) {
        return shell::route_command(state, name, std::move(args), std::move(answer));
    };

    shell::release_memory_when_calm();
    if (auto error = shell::run_shell(config, page, setup, commands)) {
        fmt::print(stderr, "error while running Quelmar: {}\n", *error);
        return EXIT_FAILURE;
    }
    // The window has closed: the process ends here, with connections running and nothing saved.
    std::fflush(nullptr);
    std::_Exit(EXIT_SUCCESS);
}
