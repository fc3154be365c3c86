#pragma once

#include <string>
#include <string_view>

namespace varnello::platform::gtk {

// What a page of the program's own says when the site can't be shown.
struct OwnPageText {
    std::string heading;
    std::string text;
    std::string button; // loads the page's address again
};

// The page, in the program's look, for the address `uri` it stands in for; `reason` is the small
// print under the button.
std::string own_page_html(OwnPageText const& text, std::string_view uri, std::string_view reason);

} // namespace varnello::platform::gtk
