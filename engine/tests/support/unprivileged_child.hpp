#pragma once
// A piece of a test run as a user without root's privileges, for what root would get away with
// (root, for one, may open a terminal line that another program holds for itself). The piece runs
// in a forked child: as `nobody` when the test runs as root, else as the test's own user. Files it
// needs must be made accessible to `nobody` first (see kNobody).

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <functional>
#include <string>

namespace quelmar::test {

// The user and group `nobody`.
constexpr uid_t kNobody = 65534;

// Runs `piece` in a child process and returns what it returned: empty when it went as expected,
// else what went wrong. A child that cannot give up root, or that dies or overruns `timeout`,
// says so instead. The piece reports through what it returns only: a gtest assertion in the child
// would be lost with it.
inline std::string run_unprivileged(const std::function<std::string()>& piece,
                                    std::chrono::seconds timeout = std::chrono::seconds(20)) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        ::close(fds[0]);
        std::string report;
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
            report = "could not become nobody";
        } else {
            // Nothing may unwind into this copy of the test runner.
            try {
                report = piece();
            } catch (const std::exception& e) {
                report = std::string("the piece threw: ") + e.what();
            }
        }
        for (std::size_t done = 0; done < report.size();) {
            const ssize_t n = ::write(fds[1], report.data() + done, report.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        // No exit handlers: they belong to the test process, not to this copy of it.
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string report;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fds[0], POLLIN, 0};
        const int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            ::kill(pid, SIGKILL);
            report = "the child overran its time";
            break;
        }
        char chunk[256];
        const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        report.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (report.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        return "the child died";
    }
    return report;
}

}  // namespace quelmar::test
