#pragma once
// Writing files whole or not at all, and the system's text for an OS error.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tarvelle {

// The system's own text for an errno value ("No such file or directory").
std::string os_error(int code);

// Writes all of `text` to `fd`, again after an interrupted write; fails with the system's text.
Status write_all(int fd, std::string_view text);

// Syncs a folder, so that a file just created, linked or renamed in it survives a crash.
Status sync_folder(const std::filesystem::path& folder);

// Replaces `path` whole or not at all: the text goes to a temporary file in the same folder,
// which is synced and then renamed over it, and the folder is synced. `write` writes the text
// to the open temporary file (a seam for tests; the default is write_all).
using WriteAllFn = std::function<Status(int fd, std::string_view text)>;
Status write_file_atomically(const std::filesystem::path& path, std::string_view text,
                             const WriteAllFn& write = {});

}  // namespace tarvelle
