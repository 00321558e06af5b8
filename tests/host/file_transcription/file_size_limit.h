#pragma once

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

namespace vesk::test {

// What `work` gives while this process's writes past `bytes` of a file fail (EFBIG, with
// SIGXFSZ ignored): a disk that fills up in the middle of a file.
template <class Work>
auto withFileSizeLimit(rlim_t bytes, Work&& work) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limit = old;
    limit.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    auto result = work();
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    return result;
}

} // namespace vesk::test
