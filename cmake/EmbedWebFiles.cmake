# Turns appa-log's page into a C++ source of byte arrays, so that the program serves it from memory:
# cmake -DWEB_DIR=... -DUPLOT_DIR=... -DOUTPUT=... -P EmbedWebFiles.cmake
# Each entry: the path it is served by, its Content-Type (every one is UTF-8 text), its file.
set(entries
    "/|text/html|${WEB_DIR}/index.html"
    "/app.js|text/javascript|${WEB_DIR}/app.js"
    "/recordings.js|text/javascript|${WEB_DIR}/recordings.js"
    "/style.css|text/css|${WEB_DIR}/style.css"
    "/uPlot.min.js|text/javascript|${UPLOT_DIR}/uPlot.iife.min.js"
    "/uPlot.min.css|text/css|${UPLOT_DIR}/uPlot.min.css")

set(arrays "")
set(table "")
set(index 0)
foreach(entry IN LISTS entries)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 path)
    list(GET parts 1 type)
    list(GET parts 2 file)
    file(READ "${file}" hex HEX)
    string(LENGTH "${hex}" digits)
    math(EXPR size "${digits} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "((0x..,){20})" "\\1\n" bytes "${bytes}")
    string(APPEND arrays "const unsigned char file${index}[${size}] = {\n${bytes}\n};\n")
    string(APPEND table "    {\"${path}\", \"${type}; charset=utf-8\", file${index}, ${size}},\n")
    math(EXPR index "${index} + 1")
endforeach()

file(WRITE "${OUTPUT}.new" "// Made by cmake/EmbedWebFiles.cmake from logger/web; not to be edited.
#include \"web_files.h\"

namespace appa_log {
namespace {
${arrays}} // namespace

const WebFile web_files[] = {
${table}};
const std::size_t web_file_count = ${index};

} // namespace appa_log
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
