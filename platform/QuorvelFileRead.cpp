/*
 * Takes type and size from the descriptor it then reads, so the checks apply to the very file
 * opened, even if the path is replaced meanwhile.
 */
#include "platform/QuorvelFileRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

struct ReadOnlyFile {
    explicit ReadOnlyFile(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {}
    ~ReadOnlyFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // A copy would close the same descriptor a second time.
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    int fd;
};

}  // namespace

bool ReadRegularFileBytes(const std::string& path, std::size_t maxSize, std::string& bytes)
{
    const ReadOnlyFile file(path);
    struct stat status {};
    // A file of exactly maxSize bytes is still accepted.
    if (file.fd < 0 || ::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0 ||
        static_cast<unsigned long long>(status.st_size) > maxSize)
        return false;
    bytes.assign(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(file.fd, bytes.data() + done, bytes.size() - done);
        // A signal interrupted the read before any data came, so the same range is tried again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;  // the file shrank while we read it, or failed
        done += static_cast<std::size_t>(got);
    }
    // After a short read the caller's text holds just the bytes received, alongside the false
    // result.
    bytes.resize(done);
    return done == static_cast<std::size_t>(status.st_size);
}
