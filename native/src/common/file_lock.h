#pragma once
// An exclusive lock on a file in the data folder, taken by every process and thread that works
// on one data folder at a time: held from acquire until the FileLock goes away (or the process
// ends, so a killed holder never leaves it taken).
#include <filesystem>
#include <optional>

#include "common/result.h"

namespace tarvelle {

class FileLock {
public:
    // Opens (creating, mode 0600) and locks `file`; waits while another holder has it.
    static Result<FileLock> acquire(const std::filesystem::path& file);
    // The same without waiting: nothing when another holder has it now.
    static Result<std::optional<FileLock>> try_acquire(const std::filesystem::path& file);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace tarvelle
