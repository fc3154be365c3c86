# Writes the web-process module IN into OUT, a C++ file that defines its bytes.
file(READ "${IN}" hex HEX)
file(SIZE "${IN}" size)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" bytes "${hex}")
file(WRITE "${OUT}" "#include \"platform/gtk/web_module.hpp\"\n\n"
                    "namespace varnello::platform::gtk {\n"
                    "std::string_view const web_module_bytes{\"${bytes}\", ${size}};\n}\n")
