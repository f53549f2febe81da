#pragma once
// Checks a packed table against the directory it was packed from: every file found under its
// path with the bytes on disk and the MIME type of its extension, and nothing else packed.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>

#include "core/mime.hpp"
#include "core/packed_files.hpp"

namespace quelmar::shell::testing {

inline void expect_packed_matches_directory(std::span<const PackedFile> packed,
                                            const std::filesystem::path& root) {
    std::size_t files_on_disk = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        ++files_on_disk;
        const std::string path = "/" + entry.path().lexically_relative(root).generic_string();
        SCOPED_TRACE(path);
        const PackedFile* file = find_packed_file(packed, path);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->mime_type, mime_type_for(path));
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string on_disk{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(std::string(file->bytes.begin(), file->bytes.end()), on_disk);
    }
    EXPECT_EQ(packed.size(), files_on_disk);
}

}  // namespace quelmar::shell::testing
