#pragma once

#include <stdexcept>
#include <string>

namespace vesk {

// A failure reported by SQLite. The text carries SQLite's message, its codes, the
// error offset inside the statement when SQLite knows it, and the statement (never
// its bound values).
class DatabaseError : public std::runtime_error {
public:
    DatabaseError(const std::string& message, int code = 1, int extendedCode = 1, int offset = -1)
        : std::runtime_error(message), _code(code), _extendedCode(extendedCode), _offset(offset) {}

    [[nodiscard]] int code() const { return _code; }
    [[nodiscard]] int extendedCode() const { return _extendedCode; }
    // Byte offset of the error inside the statement, -1 when unknown.
    [[nodiscard]] int offset() const { return _offset; }

private:
    int _code;
    int _extendedCode;
    int _offset;
};

// Values refused before any SQL ran (a required column missing) or a row that
// lacks a value its record needs.
class InvalidDataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace vesk
