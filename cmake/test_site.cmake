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
