#pragma once

// Needs VARNELLO_HEADLESS_BIN, the path of the driver executable, from the test target.

#include "core/json.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace varnello::testing {

// One driver process spoken to line by line, so that a test can answer what the driver prints.
class DriverSession {
public:
    // `extra_env` entries ("NAME=value") come before, and so win over, the inherited environment.
    // `launcher` words, looked up on PATH, run the driver (for example prlimit and its options).
    DriverSession(std::vector<std::string> args, std::filesystem::path const& data_home,
                  std::vector<std::string> const& extra_env = {},
                  std::vector<std::string> const& launcher = {}) {
        int in_pipe[2];
        int out_pipe[2];
        if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0)
            throw std::runtime_error{"pipe failed"};
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
        ::posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
        // The driver starts with standard input, output and error only, so that every other
        // descriptor it holds is one it made.
        ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        args.insert(args.begin(), VARNELLO_HEADLESS_BIN);
        args.insert(args.begin(), launcher.begin(), launcher.end());
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_text{"XDG_DATA_HOME=" + data_home.string()};
        env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
        for (char** e = environ; *e != nullptr; ++e)
            if (!std::string_view{*e}.starts_with("XDG_DATA_HOME="))
                env_text.emplace_back(*e);
        std::vector<char*> env;
        for (auto& entry : env_text)
            env.push_back(entry.data());
        env.push_back(nullptr);
        int const spawned = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), env.data());
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(in_pipe[0]);
        ::close(out_pipe[1]);
        in_ = in_pipe[1];
        out_ = out_pipe[0];
        if (spawned != 0)
            throw std::runtime_error{"spawn failed"};
    }
    ~DriverSession() {
        end_input();
        ::close(out_);
        kill();
    }
    DriverSession(DriverSession const&) = delete;
    DriverSession& operator=(DriverSession const&) = delete;

    void send(std::string_view line) {
        std::string text{line};
        text += '\n';
        ASSERT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void end_input() {
        if (in_ >= 0)
            ::close(in_);
        in_ = -1;
    }
    // The next output line, or nothing after 20 s or at the end of output.
    std::optional<core::Json> next() {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds{20};
        while (true) {
            if (auto const end = buffer_.find('\n'); end != std::string::npos) {
                std::string const line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return core::Json::parse(line);
            }
            auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{out_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char chunk[65536];
            ssize_t const n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0)
                return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // Skips lines until one matches, collecting the skipped ones.
    core::Json next_where(std::function<bool(core::Json const&)> const& wanted,
                          std::vector<core::Json>* skipped = nullptr) {
        while (auto line = next()) {
            if (wanted(*line))
                return *line;
            if (skipped)
                skipped->push_back(*line);
        }
        ADD_FAILURE() << "the driver ended without the line looked for";
        return nullptr;
    }
    // The next answer to a call (tray and other window actions are passed over).
    core::Json next_answer(std::vector<core::Json>* skipped = nullptr) {
        return next_where(
            [](core::Json const& line) { return line.contains("id") && !line.contains("host"); }, skipped);
    }
    core::Json next_host(std::string_view action) {
        return next_where([&](core::Json const& line) { return line.value("host", "") == action; });
    }
    pid_t pid() const { return pid_; }

    // Ends the driver at once, as a crash would.
    void kill() {
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            waited_ = true;
        }
    }
    int wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        waited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    bool waited_ = false;
    std::string buffer_;
};

} // namespace varnello::testing
