#pragma once

#include <QString>

#include <ostream>

// Readable failures for the Qt texts the tests compare; gtest finds it through the argument's
// namespace.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE
