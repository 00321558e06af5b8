#include "spooled_answer.h"

#include "disk_space.h"
#include "http_types.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace vesk::backend {

namespace {

// An unnamed file of dir; where the filesystem has no such files, a named one removed at once.
int unnamedFile(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR)) return fd;
    std::string name = dir + "/.answer-XXXXXX";
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0) ::unlink(name.c_str());
    return named;
}

} // namespace

void spoolLarge(HttpResponse& r, const std::string& dir) {
    if (r.file || r.body.size() <= kSpoolAnswer) return;
    // Kept in memory instead, a dozen readers of a large answer on a full disk would take what
    // the spool saves: the answer is refused as the disk's.
    const int fd = unnamedFile(dir);
    if (fd < 0) throw diskWriteFailed(errno);
    auto file = std::make_shared<const OpenFile>(fd, r.body.size());
    for (std::size_t at = 0; at < r.body.size();) {
        const ssize_t n = ::write(fd, r.body.data() + at, r.body.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw diskWriteFailed(n < 0 ? errno : ENOSPC);
        at += static_cast<std::size_t>(n);
    }
    diskHasRoom();
    r.file = std::move(file);
    std::string().swap(r.body);
}

} // namespace vesk::backend
