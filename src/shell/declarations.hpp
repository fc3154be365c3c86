#pragma once

#include <string>

namespace varnello::shell {

// The site's kit, generated from the command table: TypeScript declarations of every command's
// arguments and answer and every event's payload, and the same as a reference for people.
std::string page_declarations();
std::string command_reference();

} // namespace varnello::shell
