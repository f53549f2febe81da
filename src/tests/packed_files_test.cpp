/*
 * Checks the fixture page's packed table against its source directory, file by file. It also
 * checks that "/" and "" both give the index page. Unknown paths, paths that differ in case, and
 * paths with trailing slashes, dot segments, doubled slashes or backslashes all find nothing. MIME
 * types follow the extension, and anything unknown or without an extension falls back to
 * application/octet-stream.
 */
#include <gtest/gtest.h>

#include "core/mime.hpp"
#include "core/packed_files.hpp"
#include "packed_files_check.hpp"

namespace quelmar::shell {
std::span<const PackedFile> fixture_page();
}

namespace quelmar::shell {
namespace {

TEST(PackedFiles, EveryFileOfTheDirectoryIsServedWithItsBytesAndType) {
    testing::expect_packed_matches_directory(fixture_page(),
                                             QUELMAR_SOURCE_DIR "/src/tests/fixture-page");
}

TEST(PackedFiles, TheRootIsTheIndexPage) {
    // Both the slash and the empty path resolve to the entry whose stored path is "/index.html".
    for (const char* path : {"/", ""}) {
        const PackedFile* file = find_packed_file(fixture_page(), path);
        ASSERT_NE(file, nullptr) << path;
        EXPECT_EQ(file->path, "/index.html");
        EXPECT_EQ(file->mime_type, "text/html; charset=utf-8");
    }
}

TEST(PackedFiles, UnknownAndEscapingPathsFindNothing) {
    // Lookup is exact: a missing leading slash, a directory name alone, or any path that would
    // need normalising returns null.
    for (const char* path :
         {"/missing.js", "/assets", "/assets/", "/ASSETS/app.js", "/assets/app.js/", "index.html",
          "/../index.html", "/assets/../index.html", "/./index.html", "//index.html", "/assets/..",
          "/assets\\app.js"}) {
        EXPECT_EQ(find_packed_file(fixture_page(), path), nullptr) << path;
    }
}

TEST(MimeTypes, ByExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/index-1a2b.js", "text/javascript; charset=utf-8"},
        {"/assets/index-1a2b.css", "text/css; charset=utf-8"},
        {"/favicon.svg", "image/svg+xml"},
        {"/assets/plex-sans-latin-400.woff2", "font/woff2"},
        {"/assets/plex-sans-latin-400.woff", "font/woff"},
        {"/manifest.json", "application/json"},
        {"/icon.png", "image/png"},
        {"/data.bin", "application/octet-stream"},
        {"/no-extension", "application/octet-stream"},
    };
    // Each expected type is compared as an exact string, including the charset suffix on text
    // types.
    for (const auto& [path, type] : cases) EXPECT_EQ(mime_type_for(path), type) << path;
}

}  // namespace
}  // namespace quelmar::shell
