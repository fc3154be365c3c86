// Writes the site's kit declarations made from the command table:
//   varnello-types dts [FILE]         TypeScript declarations (sdk/varnello-desktop.d.ts)
//   varnello-types reference [FILE]   the command reference (sdk/COMMANDS.md)
//   varnello-types failures [FILE]    the failure codes for the kit's code (sdk/failures.js)
// to standard output, or to FILE.
#include "shell/declarations.hpp"

#include <fstream>
#include <iostream>
#include <span>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
    std::span<char* const> const args{argv, static_cast<std::size_t>(argc)};
    std::string_view const what = args.size() >= 2 ? args[1] : "";
    std::string text;
    if (what == "dts") {
        text = varnello::shell::page_declarations();
    } else if (what == "reference") {
        text = varnello::shell::command_reference();
    } else if (what == "failures") {
        text = varnello::shell::failure_table();
    }
    if (text.empty() || args.size() > 3) {
        std::cerr << "usage: varnello-types dts|reference|failures [FILE]\n";
        return 2;
    }
    if (args.size() == 2)
        return std::cout << text << std::flush ? 0 : 1;
    std::ofstream out{args[2], std::ios::binary};
    if (!(out << text << std::flush)) {
        std::cerr << "varnello-types: couldn't write " << args[2] << "\n";
        return 1;
    }
    return 0;
}
