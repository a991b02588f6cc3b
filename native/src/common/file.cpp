#include "common/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tarvelle {

std::string os_error(int code) {
    return std::system_category().message(code);
}

Status write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(os_error(errno));
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Status write_file_atomically(const std::filesystem::path& path, std::string_view text,
                             const WriteAllFn& write) {
    std::string temp = (path.parent_path() / (path.filename().string() + ".tmp-XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return fail(os_error(errno));

    Status status = write ? write(fd, text) : write_all(fd, text);
    if (status && ::fsync(fd) != 0) status = fail(os_error(errno));
    if (::close(fd) != 0 && status) status = fail(os_error(errno));
    if (status && ::rename(temp.c_str(), path.c_str()) != 0) status = fail(os_error(errno));
    if (!status) {
        ::unlink(temp.c_str());
        return status;
    }
    // The rename itself survives a crash only once the folder is synced.
    (void)sync_folder(path.parent_path());
    return {};
}

Status sync_folder(const std::filesystem::path& folder) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return fail(os_error(errno));
    Status status;
    if (::fsync(dir) != 0) status = fail(os_error(errno));
    ::close(dir);
    return status;
}

}  // namespace tarvelle
