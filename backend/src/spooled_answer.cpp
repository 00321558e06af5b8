#include "spooled_answer.h"

#include "http_types.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>

namespace vesk::backend {

void spoolLarge(HttpResponse& r, const std::string& dir) {
    if (r.file || r.body.size() <= kSpoolAnswer) return;
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return;
    auto file = std::make_shared<const OpenFile>(fd, r.body.size());
    for (std::size_t at = 0; at < r.body.size();) {
        const ssize_t n = ::write(fd, r.body.data() + at, r.body.size() - at);
        if (n <= 0) return; // kept in memory then
        at += static_cast<std::size_t>(n);
    }
    r.file = std::move(file);
    std::string().swap(r.body);
}

} // namespace vesk::backend
