#include "shell/declarations.hpp"

#include "shell/command_spec.hpp"

#include <string_view>

namespace varnello::shell {

namespace {

constexpr std::string_view Header =
    "Generated from the command table (src/shell/command_spec.cpp) by varnello-types.";

std::string_view type_of(ArgType type) {
    switch (type) {
    case ArgType::String:
        return "string";
    case ArgType::Boolean:
        return "boolean";
    case ArgType::U64:
    case ArgType::U32:
    case ArgType::Number:
        return "number";
    case ArgType::Any:
        return "Json";
    case ArgType::StringArray:
        return "string[]";
    case ArgType::StringMap:
        return "{ [name: string]: string }";
    case ArgType::BoolMap:
        return "{ [id: string]: boolean }";
    case ArgType::LocateWants:
        return "LocateWant[]";
    }
    return "never";
}

// What the argument check accepts beyond the JSON type.
std::string_view range_of(ArgType type) {
    switch (type) {
    case ArgType::U64:
        return "an integer from 0 to 18446744073709551615 (exact in JavaScript up to 2^53 - 1)";
    case ArgType::U32:
        return "an integer from 0 to 4294967295";
    default:
        return "";
    }
}

// A type in a Markdown table cell, whose "|" would end the cell.
std::string in_cell(std::string_view type) {
    std::string out = "`";
    for (char const c : type)
        out += c == '|' ? std::string{"\\|"} : std::string(1, c);
    return out + "`";
}

std::string_view where_it_runs(Runs runs) {
    return runs == Runs::Loop ? "on the main loop, at once" : "as a background task";
}

void add_args(std::string& out, CommandSpec const& command) {
    if (command.args.empty()) {
        out += "    args: Record<string, never>;\n";
        return;
    }
    out += "    args: {\n";
    for (ArgSpec const& arg : command.args) {
        if (auto const range = range_of(arg.type); !range.empty())
            out += "      /** " + std::string{range} + " */\n";
        bool const optional = arg.presence == Presence::Optional;
        out += "      " + std::string{arg.key} + (optional ? "?: " : ": ") + std::string{type_of(arg.type)} +
               (optional ? " | null;\n" : ";\n");
    }
    out += "    };\n";
}

std::string argument_list(CommandSpec const& command) {
    if (command.args.empty())
        return "none";
    std::string out;
    for (ArgSpec const& arg : command.args) {
        out += out.empty() ? "" : ", ";
        out.append("`").append(arg.key).append("`: `").append(type_of(arg.type)).append("`");
        if (arg.presence == Presence::Optional)
            out += " (optional, null counts as absent)";
        if (auto const range = range_of(arg.type); !range.empty())
            out += " (" + std::string{range} + ")";
    }
    return out;
}

} // namespace

std::string page_declarations() {
    std::string out = "// " + std::string{Header} + "\n// Edit the table, not this file.\n\n";
    for (TypeSpec const& type : type_specs())
        out += "/** " + std::string{type.doc} + " */\nexport type " + std::string{type.name} + " =\n  " +
               std::string{type.type} + ";\n\n";
    out += "/** A failed call rejects with one text for the user. */\nexport type Failure = string;\n\n";

    out += "/** Settings with a meaning to the program; every other key of vn_store_get and vn_store_set is "
           "the page's own. */\nexport interface Settings {\n";
    for (SettingSpec const& setting : setting_specs())
        out += "  /** " + std::string{setting.doc} + " */\n  " + std::string{setting.key} +
               "?: " + std::string{setting.type} + ";\n";
    out += "}\n\n";

    out += "export interface Commands {\n";
    for (CommandSpec const& command : command_specs()) {
        out += "  /**\n   * " + std::string{command.doc} + "\n   * Runs " +
               std::string{where_it_runs(command.runs)} + ".";
        if (!command.fails.empty())
            out += " Fails with: " + std::string{command.fails} + ".";
        out += "\n   */\n  " + std::string{command.name} + ": {\n";
        add_args(out, command);
        out += "    answer: " + std::string{command.answer} + ";\n  };\n";
    }
    out += "}\n\n";

    out += "export interface Events {\n";
    for (EventSpec const& event : event_specs())
        out += "  /** Sent when " + std::string{event.doc} + ". */\n  \"" + std::string{event.name} +
               "\": " + std::string{event.payload} + ";\n";
    out += "}\n\n";

    out += "export type CommandName = keyof Commands;\n"
           "export type EventName = keyof Events;\n"
           "export type ArgsOf<C extends CommandName> = Commands[C][\"args\"];\n"
           "export type AnswerOf<C extends CommandName> = Commands[C][\"answer\"];\n"
           "export type PayloadOf<E extends EventName> = Events[E];\n";
    return out;
}

std::string command_reference() {
    std::string out =
        "# Commands and events\n\n<!-- " + std::string{Header} +
        " -->\n\n"
        "Every command answers once: with its answer, or by rejecting with one text for the user. "
        "Besides the texts listed, any command fails with the argument error "
        "(\"invalid args `KEY` for command `NAME`: ...\") when a required argument is missing or an "
        "argument has the wrong JSON type, before any work. Types are TypeScript, as in "
        "`varnello-desktop.d.ts`.\n\n## Commands\n\n";
    for (CommandSpec const& command : command_specs()) {
        out += "### " + std::string{command.name} + "\n\n" + std::string{command.doc} + "\n\n";
        out += "- Arguments: " + argument_list(command) + "\n";
        out += "- Answer: `" + std::string{command.answer} + "`\n";
        out += "- Runs " + std::string{where_it_runs(command.runs)} + "\n";
        if (!command.fails.empty())
            out += "- Fails with: " + std::string{command.fails} + "\n\n";
        else
            out += command.args.empty() ? "- Never fails\n\n" : "- Fails only with the argument error\n\n";
    }
    out += "## Events\n\n| Event | Payload | Sent when |\n|---|---|---|\n";
    for (EventSpec const& event : event_specs())
        out += "| `" + std::string{event.name} + "` | " + in_cell(event.payload) + " | " +
               std::string{event.doc} + " |\n";
    out += "\n## Records\n\n";
    for (TypeSpec const& type : type_specs())
        out += "- `" + std::string{type.name} + "`: `" + std::string{type.type} + "`. " +
               std::string{type.doc} + "\n";
    out +=
        "\n## Settings\n\nKeys of `vn_store_get` / `vn_store_set` that the program itself reads; every other "
        "key is the page's own.\n\n| Key | Type | Meaning |\n|---|---|---|\n";
    for (SettingSpec const& setting : setting_specs())
        out += "| `" + std::string{setting.key} + "` | " + in_cell(setting.type) + " | " +
               std::string{setting.doc} + " |\n";
    return out;
}

} // namespace varnello::shell
