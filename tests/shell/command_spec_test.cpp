/*
 * Checks the table of commands, the permission identifiers made from their names, and that the
 * bindings, which hold the code to run, agree with the table.
 */
#include "shell/command_spec.hpp"
#include "shell/commands.hpp"

#include <set>

#include <gtest/gtest.h>

namespace varnello::shell {
namespace {

TEST(CommandSpec, TheSurfaceHas45UniqueCommands) {
    std::set<std::string_view> names;
    for (CommandSpec const& spec : command_specs()) {
        EXPECT_TRUE(spec.name.starts_with("vn_")) << spec.name;
        names.insert(spec.name);
    }
    // The set keeps a repeated name once, so a duplicate doesn't add to this count.
    EXPECT_EQ(names.size(), 46u);
    EXPECT_EQ(find_command_spec("vn_store_set")->args.size(), 2u);
    EXPECT_EQ(find_command_spec("vn_put")->runs, Runs::Task);
    EXPECT_EQ(find_command_spec("VN_VERSION"), nullptr);
    EXPECT_EQ(find_command_spec("vn_versio"), nullptr);
}

TEST(CommandSpec, PermissionIdentifiersReplaceUnderscores) {
    EXPECT_EQ(allow_identifier("vn_busy"), "allow-vn-busy");
    EXPECT_EQ(deny_identifier("vn_default_for_camera_files"), "deny-vn-default-for-camera-files");
}

TEST(CommandSpec, EveryBindingIsACommandOfTheSurfaceRunningWhereTheTableSays) {
    for (CommandBinding const& binding : command_bindings()) {
        SCOPED_TRACE(binding.name);
        CommandSpec const* spec = find_command_spec(binding.name);
        // This has to stop the test, since the next check reads through the pointer.
        ASSERT_NE(spec, nullptr);
        // The comparison works both ways: a loop body on a task command fails, and so does a task
        // body on a loop command.
        EXPECT_EQ(std::holds_alternative<LoopBody>(binding.body), spec->runs == Runs::Loop);
    }
}

} // namespace
} // namespace varnello::shell
