#include "log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace vesk::backend {

void logLine(std::string_view area, std::string_view text) {
  static std::mutex mutex;
  std::string line;
  line.reserve(area.size() + text.size() + 3);
  line.append(area).append(": ").append(text).push_back('\n');
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace vesk::backend
