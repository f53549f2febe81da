#pragma once
#include <span>
#include <string_view>

namespace quelmar::shell {

// One file of the page, embedded in the executable at build time.
struct PackedFile {
    std::string_view path;  // "/index.html", "/assets/index-1a2b.js", ...
    std::string_view mime_type;
    std::span<const unsigned char> bytes;
};

// Every file of the built page; generated at build time.
std::span<const PackedFile> packed_page();

// The file served for a request path: "/" is the index page; a path with an empty, "." or ".."
// segment, or one naming no packed file, finds nothing (the caller answers 404).
const PackedFile* find_packed_file(std::span<const PackedFile> files, std::string_view path);

}  // namespace quelmar::shell
