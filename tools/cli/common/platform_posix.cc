#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "tools/cli/common/platform.h"

namespace urlskip::cli {

std::string executableFolder() {
  std::string path(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<size_t>(length) >= path.size()) return ".";
  path.resize(static_cast<size_t>(length));
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

char** utf8Arguments(int /*argc*/, char** argv) { return argv; }

bool mayBatchStandardOutput() { return isatty(STDOUT_FILENO) == 0; }

std::FILE* openFileForReading(const std::string& path) { return std::fopen(path.c_str(), "rb"); }

void holdReloadSignalUntilReady(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "squid-helper") != 0) return;
  sigset_t hangUp;
  sigemptyset(&hangUp);
  sigaddset(&hangUp, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &hangUp, nullptr);
}

}  // namespace urlskip::cli
