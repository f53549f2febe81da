#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quelmar::shell {

// "{path}: {system message} (os error {number})", the text the user reads when a file operation
// on `path` failed with the system error `error_number`.
std::string file_error_text(const std::filesystem::path& path, int error_number);

// Makes `folder` with the parents it lacks, each readable by the user alone, as browsers make a
// missing download folder. An existing folder is left as it is. The error text when `folder` is
// not a folder afterwards.
std::optional<std::string> make_folder(const std::filesystem::path& folder);

// Puts `bytes` in the file `target`, replacing whatever file is there only once the new one is
// whole: written to a new file beside it, flushed to the disk, then renamed over it. On failure
// the earlier file is untouched, nothing else is left behind, and the error text names `target`.
std::optional<std::string> replace_file(const std::filesystem::path& target,
                                        std::string_view bytes);

}  // namespace quelmar::shell
