# Writes IN as base64 text into OUT, a C++ file that defines shell::splash_font_base64.
execute_process(COMMAND ${BASE64} -w0 ${IN} OUTPUT_VARIABLE text RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "base64 of ${IN} failed")
endif()
file(WRITE "${OUT}" "#include \"shell/page_script.hpp\"\n\nnamespace varnello::shell {\nstd::string_view const splash_font_base64 = \"${text}\";\n}\n")
