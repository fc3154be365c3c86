#pragma once

namespace varnello::platform::headless {

// Ends the driver when the process that started it ends, however it ends: a test that crashes or is
// killed must not leave a driver behind, least of all one waiting on a call that never answers.
void end_with_parent();

} // namespace varnello::platform::headless
