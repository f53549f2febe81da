/*
 * Tests for make_folder and replace_file, each run in a folder of its own under the system temp
 * directory. The SaveFile fixture makes that folder and deletes it afterwards, and offers helpers
 * to write, read, list and inspect files there. FileSizeLimit lowers the process's file size limit
 * for as long as it lives, so a failed write can be produced on demand. The tests check three
 * things: folders are made with their parents for the user alone, the new file replaces the
 * earlier one, and any failure returns "path: reason (os error N)" while keeping the earlier file
 * and leaving no stray files.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "core/save_file.hpp"

namespace quelmar::shell {
namespace {

namespace fs = std::filesystem;

class SaveFile : public testing::Test {
  protected:
    // mkdtemp replaces the trailing XXXXXX in place in the buffer that dir.data() exposes, so
    // root_ names a new folder that belongs to this test alone.
    SaveFile() {
        std::string dir = (fs::temp_directory_path() / "quelmar-save-XXXXXX").string();
        root_ = ::mkdtemp(dir.data());
    }
    // remove_all deletes the whole tree, including anything a test left behind.
    ~SaveFile() override { fs::remove_all(root_); }

    static void write(const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static std::set<std::string> names(const fs::path& folder) {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder)) {
            found.insert(entry.path().filename().string());
        }
        return found;
    }
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file
    // type. For example, a directory made 0700 has st_mode 040700, which becomes 0700.
    static unsigned mode(const fs::path& path) {
        struct stat status {};
        EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
        return status.st_mode & 07777;
    }

    fs::path root_;
};

// The process's file size limit lowered, with SIGXFSZ ignored as a shell started so would have
// it: a write past the limit fails with EFBIG, as root too.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // With SIGXFSZ ignored, a write past the limit returns EFBIG instead of killing the test
        // process.
        saved_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    // Puts back both the limit and the earlier signal handler, so later tests write without a cap.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, saved_handler_);
    }

  private:
    rlimit saved_{};
    void (*saved_handler_)(int) = nullptr;
};

TEST_F(SaveFile, AMissingFolderIsMadeWithItsParentsForTheUserAlone) {
    const fs::path folder = root_ / "home" / "Downloads" / "Workspaces";
    ASSERT_EQ(make_folder(folder), std::nullopt);
    EXPECT_TRUE(fs::is_directory(folder));
    // Every level that had to be made gets 0700, not only the last one.
    for (const fs::path& made : {root_ / "home", root_ / "home" / "Downloads", folder}) {
        EXPECT_EQ(mode(made), 0700u) << made;
    }
    // A folder already there keeps its rights.
    fs::permissions(folder, fs::perms(0755));
    EXPECT_EQ(make_folder(folder), std::nullopt);
    EXPECT_EQ(mode(folder), 0755u);
}

TEST_F(SaveFile, AFolderThatCannotBeMadeNamesItselfAndTheReason) {
    write(root_ / "notes", "a file, not a folder");
    // A path below a regular file and the file itself both fail with ENOTDIR.
    const fs::path cases[] = {root_ / "notes" / "Downloads", root_ / "notes"};
    for (const fs::path& folder : cases) {
        EXPECT_EQ(make_folder(folder), folder.string() + ": Not a directory (os error 20)");
    }
    EXPECT_EQ(read(root_ / "notes"), "a file, not a folder");
    // The failed attempts made nothing: the only entry is the file written above.
    EXPECT_EQ(names(root_), std::set<std::string>{"notes"});
}

TEST_F(SaveFile, TheNewFileReplacesTheEarlierOneAndNothingElseIsLeft) {
    const fs::path target = root_ / "workspace.qlws";
    ASSERT_EQ(replace_file(target, "first"), std::nullopt);
    EXPECT_EQ(read(target), "first");
    const std::string second(200000, 'x');
    ASSERT_EQ(replace_file(target, second), std::nullopt);
    EXPECT_EQ(read(target), second);
    ASSERT_EQ(replace_file(target, ""), std::nullopt);
    EXPECT_EQ(read(target), "");
    // After three saves, the empty one included, only the target remains, so no temporary file
    // outlives a save.
    EXPECT_EQ(names(root_), std::set<std::string>{"workspace.qlws"});
}

TEST_F(SaveFile, AFailedSaveKeepsTheEarlierFileAndNamesTheFileAndTheReason) {
    const fs::path target = root_ / "workspace.qlws";
    const std::string earlier = "{\n  \"version\": 1\n}";
    write(target, earlier);
    {
        // Written past the limit: the new file is never whole.
        FileSizeLimit limit(1024);
        // 4096 bytes against a 1024-byte limit, so the write stops with EFBIG.
        EXPECT_EQ(replace_file(target, std::string(4096, 'x')),
                  target.string() + ": File too large (os error 27)");
    }
    EXPECT_EQ(read(target), earlier);
    EXPECT_EQ(names(root_), std::set<std::string>{"workspace.qlws"});

    // Whole, but the rename fails: a folder stands where the file goes.
    const fs::path taken = root_ / "taken.qlws";
    fs::create_directory(taken);
    write(taken / "inside", "kept");
    // The content is written in full, but it cannot take the place of a directory (EISDIR), and
    // the directory's contents stay as they were.
    EXPECT_EQ(replace_file(taken, "new"), taken.string() + ": Is a directory (os error 21)");
    EXPECT_EQ(read(taken / "inside"), "kept");
    EXPECT_EQ(names(root_), (std::set<std::string>{"taken.qlws", "workspace.qlws"}));

    // No new file can be made at all.
    write(root_ / "notes", "a file, not a folder");
    const fs::path nowhere = root_ / "notes" / "workspace.qlws";
    // The parent is a regular file, so no file can be created beside the target.
    EXPECT_EQ(replace_file(nowhere, "new"), nowhere.string() + ": Not a directory (os error 20)");
}

}  // namespace
}  // namespace quelmar::shell
