#include "core/save_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/system/error_code.hpp>
#include <cerrno>
#include <random>

#include "quelmar/engine/os_error.hpp"

namespace quelmar::shell {

namespace {

// A new file beside `target` under a hidden name of its own, made with the rights of any new file
// (mkstemp's would be the owner's alone, and the file keeps them once renamed). -1 with errno set
// when none can be made.
int create_beside(const std::filesystem::path& target, std::filesystem::path& made) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    // A 64-bit name collides only with a file planted there; a few tries outlast any such plot.
    for (int attempt = 0; attempt < 8; ++attempt) {
        made = target;
        made.replace_filename(fmt::format(".{}.{:016x}", target.filename().string(), random()));
        const int fd = ::open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::string file_error_text(const std::filesystem::path& path, int error_number) {
    return fmt::format("{}: {}", path.string(),
                       engine::os_error_text(boost::system::error_code(
                           error_number, boost::system::system_category())));
}

std::optional<std::string> make_folder(const std::filesystem::path& folder) {
    std::error_code unknown;
    if (std::filesystem::is_directory(folder, unknown)) return std::nullopt;
    std::filesystem::path made;
    for (const auto& part : folder) {
        made /= part;
        if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
            return file_error_text(folder, errno);
        }
    }
    // The last name may stand for a file already there, which mkdir answers with EEXIST too.
    if (!std::filesystem::is_directory(folder, unknown)) return file_error_text(folder, ENOTDIR);
    return std::nullopt;
}

std::optional<std::string> replace_file(const std::filesystem::path& target,
                                        std::string_view bytes) {
    std::filesystem::path temporary;
    const int fd = create_beside(target, temporary);
    if (fd < 0) return file_error_text(target, errno);
    // A full disk may report itself only when the data is flushed, or when the file is closed.
    int error = 0;
    if (!write_all(fd, bytes) || ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
    if (error == 0) return std::nullopt;
    ::unlink(temporary.c_str());
    return file_error_text(target, error);
}

}  // namespace quelmar::shell
