#include <gtest/gtest.h>

#include "core/packed_files.hpp"
#include "packed_files_check.hpp"

namespace quelmar::shell {
namespace {

// The executable's page is the build of ui/ as it stands: every file of it is served.
TEST(PackedPage, EveryBuiltFileIsServedWithItsBytesAndType) {
    testing::expect_packed_matches_directory(packed_page(), QUELMAR_PAGE_DIR);
    ASSERT_NE(find_packed_file(packed_page(), "/"), nullptr);
    EXPECT_NE(find_packed_file(packed_page(), "/favicon.svg"), nullptr);
}

}  // namespace
}  // namespace quelmar::shell
