/*
 * Looks up a request path among the embedded page files. "/" maps to the index, and any path with
 * a segment that could step outside or blur the file tree is refused.
 */
#include "core/packed_files.hpp"

namespace quelmar::shell {

namespace {

bool has_unsafe_segment(std::string_view path) {
    // Skips the leading slash, which the caller has checked. "/a//b" or "/a/" leaves an empty
    // segment, which is refused.
    std::string_view rest = path.substr(1);
    while (true) {
        const auto slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        if (segment.empty() || segment == "." || segment == ".." ||
            segment.find('\\') != std::string_view::npos) {
            return true;
        }
        if (slash == std::string_view::npos) return false;
        rest.remove_prefix(slash + 1);
    }
}

}  // namespace

const PackedFile* find_packed_file(std::span<const PackedFile> files, std::string_view path) {
    // Empty paths are replaced before front() is read, so front() never sees an empty view.
    if (path.empty() || path == "/") path = "/index.html";
    if (path.front() != '/' || has_unsafe_segment(path)) return nullptr;
    for (const PackedFile& file : files) {
        if (file.path == path) return &file;
    }
    return nullptr;
}

}  // namespace quelmar::shell
