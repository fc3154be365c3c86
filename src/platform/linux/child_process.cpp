/*
 * Runs other programs by handing an argument list to posix_spawnp, which looks a bare name up in
 * PATH. One entry point collects the child's standard output through a pipe and waits for its exit
 * code; the other returns once the child is started. Both give the child /dev/null as standard
 * input.
 */
#include "platform/child_process.hpp"

#include "core/unique_fd.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace varnello::platform {

namespace {

// Owns posix_spawn's file actions.
class SpawnActions {
public:
    SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(SpawnActions const&) = delete;
    SpawnActions& operator=(SpawnActions const&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// The pointers lead into `args`, so that vector must outlive the result and stay unchanged. The
// null at the end marks where the list stops.
std::vector<char*> argv_of(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    return argv;
}

// The child's status, waiting through interruptions. Nothing if it cannot be had.
std::optional<int> wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return std::nullopt;
    return status;
}

} // namespace

std::optional<ProgramOutput> run_program(std::vector<std::string> const& argv) {
    if (argv.empty())
        return std::nullopt;
    int pipe_fds[2];
    // Close-on-exec keeps the two pipe ends themselves out of the child; the duplicate made as its
    // standard output doesn't carry the flag.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return std::nullopt;
    core::UniqueFd read_end{pipe_fds[0]};
    core::UniqueFd write_end{pipe_fds[1]};

    SpawnActions actions;
    ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    std::vector<std::string> args = argv;
    auto const c_argv = argv_of(args);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, c_argv[0], actions.get(), nullptr, c_argv.data(), environ) != 0)
        return std::nullopt;
    write_end.reset(); // so the read below ends when the child does

    ProgramOutput result;
    char buffer[4096];
    for (;;) {
        ssize_t const n = ::read(read_end.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means that nobody holds the write end any more. A read error also ends the loop and
        // keeps what came so far.
        if (n <= 0)
            break;
        result.out.append(buffer, static_cast<std::size_t>(n));
    }
    // Waited for only after the pipe is drained: a child with more output than the pipe holds
    // would block in its write and never exit.
    auto const status = wait_for(pid);
    // A child ended by a signal has no exit code, so it gives nothing even if it printed
    // something.
    if (!status || !WIFEXITED(*status))
        return std::nullopt;
    result.exit_code = WEXITSTATUS(*status);
    return result;
}

core::Result<void> start_program(std::vector<std::string> const& argv) {
    if (argv.empty())
        return std::unexpected(core::Error::failed("no program to start"));
    SpawnActions actions;
    ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    std::vector<std::string> args = argv;
    auto const c_argv = argv_of(args);
    pid_t pid = 0;
    if (int const error = ::posix_spawnp(&pid, c_argv[0], actions.get(), nullptr, c_argv.data(), environ);
        error != 0)
        return std::unexpected(core::Error::os("couldn't start " + argv[0] + ": ", error));
    // Reaped in the background so a long-lived program leaves no zombie behind.
    std::thread{[pid] { wait_for(pid); }}.detach();
    return {};
}

} // namespace varnello::platform
