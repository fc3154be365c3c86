# Makes the splash font at build time: Inter ExtraBold from Debian's fonts-inter, cut down to the
# letters the splash shows, as WOFF2, embedded as base64 text.
find_program(PYFTSUBSET pyftsubset REQUIRED)
find_program(WOFF2_COMPRESS woff2_compress REQUIRED)
find_program(BASE64 base64 REQUIRED)
set(VARNELLO_SPLASH_FONT_SOURCE "/usr/share/fonts/opentype/inter/Inter-ExtraBold.otf"
    CACHE FILEPATH "Font the splash is cut from")
if(NOT EXISTS "${VARNELLO_SPLASH_FONT_SOURCE}")
    message(FATAL_ERROR "splash font: ${VARNELLO_SPLASH_FONT_SOURCE} is missing (package fonts-inter)")
endif()

set(font_dir "${PROJECT_BINARY_DIR}/generated/splash_font")
add_custom_command(
    OUTPUT "${font_dir}/splash_font.cpp"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${font_dir}"
    COMMAND ${PYFTSUBSET} "${VARNELLO_SPLASH_FONT_SOURCE}"
            "--unicodes=U+0020-007E" "--layout-features=kern" "--no-hinting" "--desubroutinize"
            "--output-file=${font_dir}/splash.otf"
    COMMAND ${WOFF2_COMPRESS} "${font_dir}/splash.otf"
    COMMAND ${CMAKE_COMMAND} -DBASE64=${BASE64} -DIN=${font_dir}/splash.woff2 -DOUT=${font_dir}/splash_font.cpp
            -P "${PROJECT_SOURCE_DIR}/cmake/embed_base64.cmake"
    DEPENDS "${VARNELLO_SPLASH_FONT_SOURCE}" "${PROJECT_SOURCE_DIR}/cmake/embed_base64.cmake"
    COMMENT "Making the splash font"
    VERBATIM)
target_sources(varnello PRIVATE "${font_dir}/splash_font.cpp")
