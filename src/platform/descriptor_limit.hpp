#pragma once

namespace varnello::platform {

// Raises the soft limit on open descriptors to the hard limit, as servers do: the desktop's usual
// soft limit of 1024 is soon reached by transfers and the media server together. Call at start,
// before any thread.
void raise_descriptor_limit();

} // namespace varnello::platform
