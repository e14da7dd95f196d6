/*
 * Builds a record for each of the four Zor file variables that is set and not empty: its path, and
 * why it cannot be opened. problems and inUse only join these records into operator text, in the
 * table's order.
 */
#include "core/BrokerFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {
// Why `path` cannot be read as a file, or empty.
std::string unreadable(const std::string& path) {
  // Opening, rather than stat, shows whether this process may read the file; a directory also
  // opens read-only, so fstat catches that case.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  struct stat st{};
  std::string problem;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) problem = "is a directory";
  ::close(fd);
  return problem;
}
}  // namespace

BrokerFiles BrokerFiles::fromEnvironment() {
  static const struct {
    const char* variable;
    const char* what;
  } known[] = {{"ZOR_PASSWORD_FILE", "password file"},
               {"ZOR_TLS_CAFILE", "CA file"},
               {"ZOR_TLS_CERTFILE", "certificate file"},
               {"ZOR_TLS_KEYFILE", "key file"}};
  BrokerFiles result;
  for (const auto& k : known) {
    const char* path = std::getenv(k.variable);
    // Unset and empty variables are skipped, so they appear in neither text.
    if (!path || !*path) continue;
    result.files.push_back({k.variable, k.what, path, unreadable(path)});
  }
  return result;
}

std::string BrokerFiles::problems() const {
  std::string text;
  for (const File& f : files) {
    if (f.problem.empty()) continue;
    if (!text.empty()) text += "; ";
    text += f.what + " " + f.path + " (" + f.variable + "): " + f.problem;
  }
  return text;
}

std::string BrokerFiles::inUse() const {
  std::string text;
  for (const File& f : files) {
    if (!text.empty()) text += ", ";
    text += f.what + " " + f.path;
  }
  return text;
}
