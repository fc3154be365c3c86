#pragma once

#include <string>

namespace varnello::shell {

// The site's kit, generated from the command table: TypeScript declarations of every command's
// arguments, answer and failure codes and every event's payload, and the same as a reference for
// people.
std::string page_declarations();
std::string command_reference();
// The failure texts of each command as patterns, and the commands a transfer key stops, for the
// kit's JavaScript.
std::string failure_table();

} // namespace varnello::shell
