/*
 * Renders the command, event, type and setting tables into three texts: TypeScript declarations, a
 * Markdown reference and a JavaScript module of failure patterns. Each generator walks the tables
 * in their own order and appends to one string, which the caller receives whole; no state is kept
 * between calls. The small helpers turn one table entry, or one property of it, into text, and the
 * generators share them so that types, failure codes and run modes agree across the outputs.
 */
#include "shell/declarations.hpp"

#include "shell/command_spec.hpp"

#include <algorithm>
#include <span>
#include <string_view>
#include <vector>

namespace varnello::shell {

namespace {

// Holds no comment signs, as the outputs wrap it differently: "//" in the TypeScript and
// JavaScript, an HTML comment in the Markdown.
constexpr std::string_view Header =
    "Generated from the command table (src/shell/command_spec.cpp) by varnello-types.";

// There is no default label, so a compiler that warns about unhandled enumerators can point here
// when ArgType grows. The "never" after the switch is a TypeScript type that no value fits.
std::string_view type_of(ArgType type) {
    switch (type) {
    case ArgType::String:
        return "string";
    case ArgType::Boolean:
        return "boolean";
    // The numeric kinds share one TypeScript type; what tells them apart reaches the reader only
    // through range_of.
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

// A type spelled out in the table wins over the general one, so a String argument declared as a
// union of literals prints that union instead of "string".
std::string_view declared_type(ArgSpec const& arg) {
    return arg.declared.empty() ? type_of(arg.type) : arg.declared;
}

// What the argument check accepts beyond the JSON type.
std::string_view range_of(ArgType type) {
    switch (type) {
    case ArgType::U64:
        return "an integer from 0 to 18446744073709551615 (exact in JavaScript up to 2^53 - 1)";
    case ArgType::U32:
        return "an integer from 0 to 4294967295";
    // Empty means there is nothing to add; callers test for it before they write the brackets or
    // comment signs around the text.
    default:
        return "";
    }
}

// A type in a Markdown table cell, whose "|" would end the cell.
std::string in_cell(std::string_view type) {
    std::string out = "`";
    // "string | null" comes out as `string \| null`, backticks included. The parentheses in
    // std::string(1, c) matter: braces would build a two-character string from the code 1 and c.
    for (char const c : type)
        out += c == '|' ? std::string{"\\|"} : std::string(1, c);
    return out + "`";
}

// Both phrases follow the word "Runs" in the outputs, so a new one must read on from it.
std::string_view where_it_runs(Runs runs) {
    return runs == Runs::Loop ? "on the main loop, at once" : "as a background task";
}

// A command without arguments gets the named NoArguments type, because a plain {} in TypeScript
// accepts nearly any value.
void add_args(std::string& out, CommandSpec const& command) {
    if (command.args.empty()) {
        out += "    args: NoArguments;\n";
        return;
    }
    out += "    args: {\n";
    for (ArgSpec const& arg : command.args) {
        // The range goes on the line above the key, since a JSDoc comment belongs to the
        // declaration that follows it.
        if (auto const range = range_of(arg.type); !range.empty())
            out += "      /** " + std::string{range} + " */\n";
        // A required string "key" gives "key: string;", an optional one "key?: string | null |
        // undefined;". Null is in the union because an optional argument sent as null counts as
        // absent.
        bool const optional = arg.presence == Presence::Optional;
        // "| undefined" keeps an absent value writable under exactOptionalPropertyTypes.
        out += "      " + std::string{arg.key} + (optional ? "?: " : ": ") + std::string{declared_type(arg)} +
               (optional ? " | null | undefined;\n" : ";\n");
    }
    out += "    };\n";
}

// Gives the arguments on one line. A required string "a" and an optional U32 "b" read: `a`:
// `string`, `b`: `number` (optional, null counts as absent) (an integer from 0 to 4294967295). The
// line is a list item and not a table cell, so types go in without in_cell.
std::string argument_list(CommandSpec const& command) {
    if (command.args.empty())
        return "none";
    std::string out;
    for (ArgSpec const& arg : command.args) {
        out += out.empty() ? "" : ", ";
        out.append("`").append(arg.key).append("`: `").append(declared_type(arg)).append("`");
        if (arg.presence == Presence::Optional)
            out += " (optional, null counts as absent)";
        if (auto const range = range_of(arg.type); !range.empty())
            out += " (" + std::string{range} + ")";
    }
    return out;
}

// Makes a double-quoted literal that TypeScript and JavaScript both read. Only quotes and
// backslashes are escaped, so the text has to stay on one line.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char const c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// The codes a command's failures carry, each once, in the table's order.
std::vector<std::string_view> codes_of(std::span<FailSpec const> fails) {
    std::vector<std::string_view> codes;
    // Several texts may share a code: codes a, b, a give a, b. The linear search keeps the order
    // of first appearance, which a sorted set would lose.
    for (FailSpec const& fail : fails)
        if (std::ranges::find(codes, fail.code) == codes.end())
            codes.push_back(fail.code);
    return codes;
}

// With no codes the union is "never", which vanishes when FailureOf joins it with the two general
// codes.
std::string code_union(std::vector<std::string_view> const& codes) {
    if (codes.empty())
        return "never";
    std::string out;
    for (std::string_view const code : codes)
        out += (out.empty() ? "" : " | ") + quoted(code);
    return out;
}

// Starts from the two codes that FailureOf allows for any command, then adds each table code not
// yet present, as different commands may use the same one.
std::vector<std::string_view> every_code() {
    std::vector<std::string_view> codes{InvalidArgsCode, OtherFailureCode};
    for (CommandSpec const& command : command_specs())
        for (std::string_view const code : codes_of(command.fails))
            if (std::ranges::find(codes, code) == codes.end())
                codes.push_back(code);
    // Sorting makes the union independent of the table's order, so moving a command leaves this
    // part of the output unchanged.
    std::ranges::sort(codes);
    return codes;
}

// A JavaScript regular expression literal matching a failure text, "{...}" parts matching anything.
std::string text_pattern(std::string_view text) {
    // "no file {name}." becomes /^no file [\s\S]*\.$/. The anchors make the whole text match, so a
    // text that merely contains another is not taken for it.
    std::string out = "/^";
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '{') {
            auto const close = text.find('}', at);
            // Moves to the closing brace, and the loop's own step then passes it. A brace that is
            // never closed swallows the rest of the text.
            at = close == std::string_view::npos ? text.size() : close;
            // A plain dot would stop at a line break, which the varying part may contain; this
            // class matches any character.
            out += "[\\s\\S]*";
            continue;
        }
        // The slash is in the set because it would end the regular expression literal.
        if (std::string_view{"\\^$.|?*+()[]{}/"}.find(text[at]) != std::string_view::npos)
            out += '\\';
        out += text[at];
    }
    return out + "$/";
}

// Gives a union of command names, or "never" when no command is marked, so that the declaration
// stays valid TypeScript.
std::string stopped_by_key() {
    std::string out;
    for (CommandSpec const& command : command_specs())
        if (command.stops_by_key)
            out += (out.empty() ? "" : " | ") + quoted(command.name);
    return out.empty() ? "never" : out;
}

// The indent carries the list marker too: "   * - " inside a JSDoc block, "  - " for a nested
// Markdown list.
void add_fails_doc(std::string& out, CommandSpec const& command, std::string_view indent) {
    for (FailSpec const& fail : command.fails)
        out += std::string{indent} + "`" + std::string{fail.code} + "`: " + quoted(fail.text) + "\n";
}

} // namespace

std::string page_declarations() {
    std::string out = "// " + std::string{Header} + "\n// Edit the table, not this file.\n\n";
    // TypeScript resolves type aliases wherever they stand, so table entries may refer to each
    // other in any order.
    for (TypeSpec const& type : type_specs())
        out += "/** " + std::string{type.doc} + " */\nexport type " + std::string{type.name} + " =\n  " +
               std::string{type.type} + ";\n\n";
    out += "/** The text for the user that a failed call carries. */\nexport type Failure = string;\n\n";
    out +=
        "/** The stable name of a failure: \"invalid_args\" for the argument error, \"failed\" for a text no "
        "entry of the command's table matches. */\nexport type FailureCode =\n  " +
        code_union(every_code()) + ";\n\n";
    // The index signature gives every key a literal message as its type. An empty object fits,
    // while { x: 1 } is a type error that quotes the message.
    out += "/** What a command without arguments takes. */\nexport type NoArguments = { [extra: string]: "
           "\"this command takes no arguments\" };\n\n";
    out +=
        "/** The commands whose `key` names a transfer that vn_abort stops (and an AbortSignal with it). */\n"
        "export type StoppedByKey = " +
        stopped_by_key() + ";\n\n";

    out += "/** Settings with a meaning to the program; every other key of vn_store_get and vn_store_set is "
           "the page's own. */\nexport interface Settings {\n";
    for (SettingSpec const& setting : setting_specs())
        out += "  /** " + std::string{setting.doc} + " */\n  " + std::string{setting.key} +
               "?: " + std::string{setting.type} + ";\n";
    out += "}\n\n";

    out += "export interface Commands {\n";
    for (CommandSpec const& command : command_specs()) {
        // The line is left open here: it ends either with "Fails with:" and a list or with a bare
        // line break.
        out += "  /**\n   * " + std::string{command.doc} + "\n   * Runs " +
               std::string{where_it_runs(command.runs)} + ".";
        if (!command.fails.empty()) {
            out += " Fails with:\n";
            add_fails_doc(out, command, "   * - ");
        } else {
            out += "\n";
        }
        // The name is written without quotes, so a command name must be a valid identifier. Event
        // names are quoted below, as one like "vn-open-files" has hyphens.
        out += "   */\n  " + std::string{command.name} + ": {\n";
        add_args(out, command);
        out += "    answer: " + std::string{command.answer} + ";\n";
        // Lists only the codes of the command's own table; FailureOf adds "invalid_args" and
        // "failed" for callers.
        out += "    fails: " + code_union(codes_of(command.fails)) + ";\n  };\n";
    }
    out += "}\n\n";

    out += "export interface Events {\n";
    // The event's doc must be a clause that reads on from "Sent when" and has no full stop of its
    // own. The Markdown table puts the same clause under a column of that name.
    for (EventSpec const& event : event_specs())
        out += "  /** Sent when " + std::string{event.doc} + ". */\n  \"" + std::string{event.name} +
               "\": " + std::string{event.payload} + ";\n";
    out += "}\n\n";

    // These look types up by name, so a generic call function can tie its arguments, answer and
    // failure codes to one command name.
    out += "export type CommandName = keyof Commands;\n"
           "export type EventName = keyof Events;\n"
           "export type ArgsOf<C extends CommandName> = Commands[C][\"args\"];\n"
           "export type AnswerOf<C extends CommandName> = Commands[C][\"answer\"];\n"
           "export type PayloadOf<E extends EventName> = Events[E];\n"
           "export type FailureOf<C extends CommandName> = Commands[C][\"fails\"] | \"invalid_args\" | "
           "\"failed\";\n";
    return out;
}

std::string command_reference() {
    std::string out =
        "# Commands and events\n\n<!-- " + std::string{Header} +
        " -->\n\n"
        "Every command answers once: with its answer, or by failing with one text for the user. The kit "
        "rejects with an `Error` whose `message` is that text and whose `code` is the stable name listed "
        "before it; `{...}` in a text stands for a part that varies. Besides the failures listed, any "
        "command fails with the argument error (`invalid_args`: \"invalid args `KEY` for command `NAME`: "
        "...\") when a required argument is missing or an argument has the wrong JSON type, before any "
        "work, and a text no entry matches has the code `failed`. Types are TypeScript, as in "
        "`varnello-desktop.d.ts`.\n\n## Commands\n\n";
    for (CommandSpec const& command : command_specs()) {
        out += "### " + std::string{command.name} + "\n\n" + std::string{command.doc} + "\n\n";
        out += "- Arguments: " + argument_list(command) + "\n";
        out += "- Answer: `" + std::string{command.answer} + "`\n";
        out += "- Runs " + std::string{where_it_runs(command.runs)} + "\n";
        if (command.stops_by_key)
            out += "- `vn_abort` with its `key` stops it (the kit's `signal` option does the same)\n";
        if (!command.fails.empty()) {
            out += "- Fails with:\n";
            add_fails_doc(out, command, "  - ");
            // The blank line closes the list before the next heading; the other branch has it in
            // its own texts.
            out += "\n";
        } else {
            out += command.args.empty() ? "- Never fails\n\n" : "- Fails only with the argument error\n\n";
        }
    }
    out += "## Events\n\n| Event | Payload | Sent when |\n|---|---|---|\n";
    // Only the payload passes through in_cell, so the doc clause must not contain a "|" itself.
    for (EventSpec const& event : event_specs())
        out += "| `" + std::string{event.name} + "` | " + in_cell(event.payload) + " | " +
               std::string{event.doc} + " |\n";
    out += "\n## Records\n\n";
    // Records form a list and not a table, so a union type keeps its "|" unescaped.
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

std::string failure_table() {
    std::string out =
        "// " + std::string{Header} +
        "\n// Edit the table, not this file.\n\n"
        "// For each command, its failures in order: the first whose text matches names the code.\n"
        "export const failures = {\n";
    // Order within a command matters, because the first match wins: "no {thing}" placed before "no
    // file" would claim that text as well.
    for (CommandSpec const& command : command_specs()) {
        // A command without failures has no key in the object, so a reader must expect the lookup
        // to give undefined.
        if (command.fails.empty())
            continue;
        out += "  " + std::string{command.name} + ": [\n";
        for (FailSpec const& fail : command.fails)
            out += "    [" + quoted(fail.code) + ", " + text_pattern(fail.text) + "],\n";
        out += "  ],\n";
    }
    out += "};\n\n// The commands whose `key` names a transfer that vn_abort stops.\nexport const "
           "stoppedByKey = [";
    // Names are gathered apart from the output because the separator depends on whether one has
    // been written yet.
    std::string names;
    for (CommandSpec const& command : command_specs())
        if (command.stops_by_key)
            names += (names.empty() ? "" : ", ") + quoted(command.name);
    return out + names + "];\n";
}

} // namespace varnello::shell
