#include "common/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/file.h"

namespace tarvelle {
namespace {

// flock, not fcntl: its lock belongs to the open file, so two threads of one process that each
// open the file exclude each other as two processes do.
Result<std::optional<int>> open_and_lock(const std::filesystem::path& file, bool wait) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail(os_error(errno));
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return std::optional<int>(fd);
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return std::optional<int>();
    return fail(os_error(error));
}

}  // namespace

Result<FileLock> FileLock::acquire(const std::filesystem::path& file) {
    auto fd = open_and_lock(file, true);
    if (!fd) return fail(fd.error());
    return FileLock(**fd);
}

Result<std::optional<FileLock>> FileLock::try_acquire(const std::filesystem::path& file) {
    auto fd = open_and_lock(file, false);
    if (!fd) return fail(fd.error());
    if (!*fd) return std::optional<FileLock>();
    return std::optional<FileLock>(FileLock(**fd));
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the file releases its lock
}

}  // namespace tarvelle
