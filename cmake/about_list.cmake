# Builds the open-source list shown in the about view from the components this build links, with the
# versions installed on the build machine, and embeds it in the program.

# name | Debian package that carries it | SPDX licence expression
set(VARNELLO_COMPONENTS
    "asio|libasio-dev|BSL-1.0"
    "glib|libglib2.0-0|LGPL-2.1-or-later"
    "glibc|libc6|LGPL-2.1-or-later"
    "gtk3|libgtk-3-0|LGPL-2.1-or-later"
    "icu|libicu72|Unicode-DFS-2016"
    "inter-font|fonts-inter|OFL-1.1"
    "libayatana-appindicator3|libayatana-appindicator3-1|LGPL-2.1-only OR LGPL-3.0-only"
    "libsoup3|libsoup-3.0-0|LGPL-2.1-or-later"
    "libstdc++|libstdc++6|GPL-3.0-or-later WITH GCC-exception-3.1"
    "nlohmann-json|nlohmann-json3-dev|MIT"
    "webkit2gtk|libwebkit2gtk-4.1-0|LGPL-2.1-or-later AND BSD-2-Clause")
set(VARNELLO_TARGETS "x86_64-unknown-linux-gnu")

find_program(DPKG_QUERY dpkg-query REQUIRED)

set(entries "")
foreach(component IN LISTS VARNELLO_COMPONENTS)
    string(REPLACE "|" ";" fields "${component}")
    list(GET fields 0 name)
    list(GET fields 1 package)
    list(GET fields 2 licence)
    execute_process(COMMAND ${DPKG_QUERY} -W "-f=\${Version}" ${package}
        OUTPUT_VARIABLE version RESULT_VARIABLE failed ERROR_QUIET)
    if(failed OR version STREQUAL "")
        message(FATAL_ERROR "open-source list: package ${package} for ${name} is not installed")
    endif()
    # Upstream version only: no epoch, no Debian revision or repack suffix.
    string(REGEX REPLACE "^[0-9]+:" "" version "${version}")
    string(REGEX REPLACE "-[^-]*$" "" version "${version}")
    string(REGEX REPLACE "[+~].*$" "" version "${version}")
    set(targets "")
    foreach(target IN LISTS VARNELLO_TARGETS)
        list(APPEND targets "\"${target}\"")
    endforeach()
    list(JOIN targets "," targets)
    list(APPEND entries "{\"n\":\"${name}\",\"v\":\"${version}\",\"l\":\"${licence}\",\"on\":[${targets}]}")
endforeach()
list(JOIN entries "," entries)
set(VARNELLO_OPEN_SOURCE_JSON "{\"libraries\":[${entries}],\"npm\":[]}")

set(generated "${PROJECT_BINARY_DIR}/generated")
file(CONFIGURE OUTPUT "${generated}/open_source.json" CONTENT "${VARNELLO_OPEN_SOURCE_JSON}\n")
file(CONFIGURE OUTPUT "${generated}/open_source_list.cpp" CONTENT [=[
#include "shell/about.hpp"

namespace varnello::shell {
std::string_view const open_source_list = R"list(@VARNELLO_OPEN_SOURCE_JSON@
)list";
}
]=] @ONLY)
target_sources(varnello PRIVATE "${generated}/open_source_list.cpp")
