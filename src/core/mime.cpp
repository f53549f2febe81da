/*
 * Picks a Content-Type for a path by checking its ending against a fixed table, taking the first
 * match. Anything unmatched is served as application/octet-stream.
 */
#include "core/mime.hpp"

#include <array>
#include <utility>

namespace quelmar::shell {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".ico", "image/x-icon"},
    {".webp", "image/webp"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".ttf", "font/ttf"},
    {".txt", "text/plain; charset=utf-8"},
}};

}  // namespace

std::string_view mime_type_for(std::string_view path) {
    for (const auto& [extension, type] : kTypes) {
        // The test is case-sensitive, so "/logo.PNG" falls through to the default.
        if (path.ends_with(extension)) return type;
    }
    return "application/octet-stream";
}

}  // namespace quelmar::shell
