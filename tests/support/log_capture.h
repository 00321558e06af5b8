#pragma once

#include <gtest/gtest.h>

#include <string>

// Everything the process prints to standard output while it lives.
class LogCapture {
public:
    LogCapture() { ::testing::internal::CaptureStdout(); }
    ~LogCapture() {
        if (!_taken) (void)::testing::internal::GetCapturedStdout();
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::string take() {
        _taken = true;
        return ::testing::internal::GetCapturedStdout();
    }

private:
    bool _taken = false;
};
