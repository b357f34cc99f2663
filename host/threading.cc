/*
 * Wraps std::mutex behind an opaque handle that the caller owns from create to destroy; lock and
 * unlock answer false for a null handle.
 */
#include "vorn/threading.h"

#include <mutex>

namespace Pellox::OS::Threading {

void* MutexCreate() { return new std::mutex; }

void MutexDestroy(void* handle) { delete static_cast<std::mutex*>(handle); }

bool MutexLock(void* handle) {
  if (handle == nullptr) return false;
  static_cast<std::mutex*>(handle)->lock();
  return true;
}

bool MutexUnlock(void* handle) {
  if (handle == nullptr) return false;
  static_cast<std::mutex*>(handle)->unlock();
  return true;
}

}  // namespace Pellox::OS::Threading
