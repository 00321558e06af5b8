#pragma once

class QString;

namespace vesk::engine {

// One plain line on standard output; the text starts with the prefix of its area.
void logLine(const QString& line);

} // namespace vesk::engine
