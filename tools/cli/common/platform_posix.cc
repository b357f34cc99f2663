/*
 * Answers the platform questions with POSIX and Linux calls. File names and arguments pass through
 * as the bytes they are, while large table blocks are aligned for huge pages.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/cli/common/platform.h"

namespace urlskip::cli {

std::string executableFolder() {
  std::string path(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  // readlink adds no NUL and cuts a long target silently, so a result that fills the buffer may be
  // incomplete and counts as unknown.
  if (length <= 0 || static_cast<size_t>(length) >= path.size()) return ".";
  path.resize(static_cast<size_t>(length));
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

char** utf8Arguments(int /*argc*/, char** argv) { return argv; }

bool mayBatchStandardOutput() { return isatty(STDOUT_FILENO) == 0; }

std::FILE* openFileForReading(const std::string& path) { return std::fopen(path.c_str(), "rb"); }

int openDescriptorForReading(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

int duplicateStandardInput() { return ::dup(STDIN_FILENO); }

void* allocateHugePageBlock(size_t size) {
  constexpr size_t kHugePage = size_t{2} << 20;
  if (size > SIZE_MAX - kHugePage) return nullptr;  // no address space holds it
  // Rounded up to whole pages, as aligned_alloc expects a multiple of the alignment: 3 MiB becomes
  // 4 MiB. The check above keeps this sum from wrapping.
  const size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
  void* block = std::aligned_alloc(kHugePage, rounded);
  // Only advice to the kernel: if it is declined, the block still works on ordinary pages, so the
  // result is ignored.
  if (block != nullptr) madvise(block, rounded, MADV_HUGEPAGE);
  return block;
}

void releaseHugePageBlock(void* block) { std::free(block); }

void holdReloadSignalUntilReady(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "squid-helper") != 0) return;
  sigset_t hangUp;
  sigemptyset(&hangUp);
  sigaddset(&hangUp, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &hangUp, nullptr);
}

}  // namespace urlskip::cli
