# Test and demo builds show a local site over HTTPS on loopback. Its certificate is made here, once
# per build folder, and only these builds trust it; the production preset leaves this off.
option(VARNELLO_TEST_SITE "Trust the loopback test site's certificate (test and demo builds only)" OFF)
if(NOT VARNELLO_TEST_SITE)
    return()
endif()

find_program(OPENSSL openssl REQUIRED)
set(VARNELLO_TEST_SITE_DIR "${PROJECT_BINARY_DIR}/test-site")
set(cert "${VARNELLO_TEST_SITE_DIR}/cert.pem")
set(key "${VARNELLO_TEST_SITE_DIR}/key.pem")
if(NOT EXISTS "${cert}" OR NOT EXISTS "${key}")
    file(MAKE_DIRECTORY "${VARNELLO_TEST_SITE_DIR}")
    execute_process(
        COMMAND ${OPENSSL} req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650
                -subj "/CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1,DNS:localhost"
                -keyout "${key}" -out "${cert}"
        RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
    if(failed)
        message(FATAL_ERROR "test site: making the certificate failed")
    endif()
endif()
file(READ "${cert}" VARNELLO_TEST_SITE_PEM)
file(CONFIGURE OUTPUT "${VARNELLO_TEST_SITE_DIR}/test_site_cert.hpp" CONTENT [=[
#pragma once

#include <string_view>

inline constexpr std::string_view TestSiteCertificate = R"pem(@VARNELLO_TEST_SITE_PEM@)pem";
// The last one stands for a preview deployment; the window tests reach it through a proxy.
inline constexpr std::string_view TestSiteHosts[] = {"127.0.0.1", "localhost", "t.@VARNELLO_PREVIEW_HOST@"};
]=] @ONLY)

# Updates in these builds are signed with a key pair made here, so the window tests can offer one;
# its secret half never leaves the build folder. A key given on the command line is kept.
if(VARNELLO_UPDATE_PUBLIC_KEY STREQUAL VARNELLO_PROJECT_UPDATE_KEY)
    find_program(MINISIGN minisign REQUIRED)
    set(VARNELLO_TEST_UPDATE_KEY "${VARNELLO_TEST_SITE_DIR}/update.key")
    set(update_pub "${VARNELLO_TEST_SITE_DIR}/update.pub")
    if(NOT EXISTS "${VARNELLO_TEST_UPDATE_KEY}" OR NOT EXISTS "${update_pub}")
        execute_process(
            COMMAND ${MINISIGN} -G -W -f -p "${update_pub}" -s "${VARNELLO_TEST_UPDATE_KEY}"
            RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
        if(failed)
            message(FATAL_ERROR "test site: making the update key failed")
        endif()
    endif()
    execute_process(COMMAND ${OPENSSL} base64 -A -in "${update_pub}" OUTPUT_VARIABLE VARNELLO_UPDATE_PUBLIC_KEY
                    OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "test site: reading the update key failed")
    endif()
endif()
