/*
 * Checks the route of a call through the dispatcher, from caller and command name to the single
 * reply. The refusals come in a fixed order: first the caller, then the name, then the arguments,
 * and only after that does a body run. Loop bodies answer within the dispatch call, while task
 * bodies are coroutines that may answer later. The fixture supplies its own small binding table
 * and turns each reply into a string, so success and failure are compared alike.
 */
#include "shell/dispatch.hpp"

#include "core/live.hpp"
#include "core/runtime.hpp"
#include "support/recording_host.hpp"
#include "support/temp_dir.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <chrono>
#include <future>
#include <stdexcept>

#include <gtest/gtest.h>

namespace varnello::shell {
namespace {

using namespace std::chrono_literals;

// Takes the call by value so that it lives in the coroutine's frame and can still be read after
// the wait.
asio::awaitable<core::Result<core::Answer>> slow_task(Call call) {
    asio::steady_timer timer{co_await asio::this_coro::executor, 50ms};
    co_await timer.async_wait(asio::use_awaitable);
    co_return core::Answer::json(core::Json(call.string("path")));
}

asio::awaitable<core::Result<core::Answer>> throwing_task(Call) {
    throw std::runtime_error{"the task broke"};
    // This is never reached, but the co_return makes the function a coroutine, so the exception
    // comes out when the task is awaited and not when it is called.
    co_return core::Answer::null();
}

// Test bindings: two real loop commands and two task commands standing in for ones not built yet.
std::array<CommandBinding, 4> const TestBindings{{
    {"vn_preview_make", TaskBody{throwing_task}},
    {"vn_read", TaskBody{slow_task}},
    {"vn_store_get", find_command_binding(command_bindings(), "vn_store_get")->body},
    {"vn_version", LoopBody{[](Call const&) -> core::Result<core::Answer> {
         return core::Answer::json(core::Json("0.3.5"));
     }}},
}};

class DispatchTest : public ::testing::Test {
protected:
    // Dispatches and waits for the one reply; the text of a failure, or the answer's JSON text.
    std::string call_as(Caller const& caller, std::string const& name, std::string_view args = "{}") {
        return call_with(caller, name, *core::parse_json(args));
    }
    // The callback holds the local promise by reference, which works because get() blocks until
    // the reply has come. A missing reply would hang the test, and a second set_value would throw.
    std::string call_with(Caller const& caller, std::string const& name, core::Json args) {
        std::promise<std::string> reply;
        auto future = reply.get_future();
        dispatcher_.dispatch(caller, name, std::move(args), [&](core::Result<core::Answer> result) {
            reply.set_value(result ? result->body : "error: " + result.error().text());
        });
        return future.get();
    }
    std::string call(std::string const& name, std::string_view args = "{}") {
        return call_as(site_, name, args);
    }

    // The order of these members matters: context_ is built from the four above it, and
    // dispatcher_ from context_. They are destroyed in reverse, so the dispatcher goes first.
    testing::TempDir dir_;
    testing::RecordingHost host_;
    core::Live live_;
    // Jobs run at once on whichever thread hands them over, so the tests need no event loop.
    core::Runtime runtime_{{}, [](std::function<void()> job) { job(); }};
    Context context_{live_, host_, runtime_, dir_.path()};
    Dispatcher dispatcher_{context_, site_capability("https://varnello.app", "preview.varnello.app"),
                           TestBindings};
    Caller const site_{"main", "https://varnello.app"};
};

TEST_F(DispatchTest, RefusesOtherWindowsAndOriginsBeforeLookingAtTheName) {
    EXPECT_EQ(call("vn_version"), R"("0.3.5")");
    EXPECT_EQ(call_as({"main", "https://pr-3.preview.varnello.app"}, "vn_version"), R"("0.3.5")");
    EXPECT_EQ(call_as({"main", "https://evil.example"}, "vn_version"),
              "error: Command vn_version not allowed by ACL");
    EXPECT_EQ(call_as({"splash", "https://varnello.app"}, "vn_version"),
              "error: Command vn_version not allowed by ACL");
    // The name doesn't exist, yet the answer is about permission: a caller that isn't covered
    // can't learn which commands there are.
    EXPECT_EQ(call_as({"main", "https://evil.example"}, "vn_nope"),
              "error: Command vn_nope not allowed by ACL");
}

TEST_F(DispatchTest, UnknownAndUnbuiltNamesAreNotFound) {
    EXPECT_EQ(call("vn_nope"), "error: Command vn_nope not found");
    EXPECT_EQ(call("VN_VERSION"), "error: Command VN_VERSION not found");
    // vn_busy is in the command table but not in TestBindings. Its bad `on` goes unmentioned
    // because the name is settled before the arguments are checked.
    EXPECT_EQ(call("vn_busy", R"({"on":"yes"})"), "error: Command vn_busy not found");
}

TEST_F(DispatchTest, ArgumentErrorsComeBeforeAnyWork) {
    EXPECT_EQ(
        call("vn_read", R"({"path":"/x","offset":-1,"len":1})"),
        "error: invalid args `offset` for command `vn_read`: invalid value: integer `-1`, expected u64");
    EXPECT_EQ(call("vn_store_get"),
              "error: invalid args `key` for command `vn_store_get`: missing field `key`");
    EXPECT_EQ(call("vn_store_get", R"({"key":"absent"})"), "null");
}

TEST_F(DispatchTest, OverDeepArgumentsAreRefusedBeforeAnyWork) {
    // Built in C++, so no parser stood in the way.
    core::Json deep = core::Json::array();
    // The loop starts from one empty array and wraps it MaxJsonDepth - 1 times, giving exactly
    // MaxJsonDepth levels. The object in args adds one more, so with the limit of 512 the whole is
    // 513 deep and refused. Taking deep[0] below removes one level, and 512 still passes.
    for (std::size_t i = 1; i < core::MaxJsonDepth; ++i)
        deep = core::Json::array({std::move(deep)});
    core::Json const args = {{"key", "absent"}, {"extra", deep}};
    EXPECT_EQ(call_with(site_, "vn_store_get", args),
              "error: invalid args for command `vn_store_get`: nesting deeper than 512 levels");
    EXPECT_EQ(call_with(site_, "vn_store_get", {{"key", "absent"}, {"extra", deep[0]}}), "null");
}

TEST_F(DispatchTest, TasksAnswerWhenTheyEndWhileLoopCommandsGoOn) {
    std::promise<std::string> slow;
    dispatcher_.dispatch(site_, "vn_read", *core::parse_json(R"({"path":"/clip","offset":0,"len":1})"),
                         [&](core::Result<core::Answer> result) { slow.set_value(result->body); });
    // The loop command answers inside the call, before the task has finished.
    EXPECT_EQ(call("vn_version"), R"("0.3.5")");
    // Waiting here also keeps the promise alive until the task's callback has used it. The value
    // is kept if the task ended earlier.
    EXPECT_EQ(slow.get_future().get(), R"("/clip")");
}

TEST_F(DispatchTest, ExceptionsInABodyBecomeItsFailureText) {
    EXPECT_EQ(call("vn_preview_make", R"({"path":"/a","key":"k"})"), "error: the task broke");
}

} // namespace
} // namespace varnello::shell
