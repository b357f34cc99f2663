// Pellox::OS::Threading: host mutexes behind opaque handles.
//
// A handle comes from MutexCreate and stays valid until MutexDestroy. MutexLock and MutexUnlock
// answer false for a null handle and do nothing; otherwise they lock or unlock the mutex (not
// recursive: the thread holding it must not lock it again).
#ifndef VORN_THREADING_H_
#define VORN_THREADING_H_

#include "vorn/api.h"

namespace Pellox::OS::Threading {

VORN_API void* MutexCreate();
VORN_API void MutexDestroy(void* handle);
VORN_API bool MutexLock(void* handle);
VORN_API bool MutexUnlock(void* handle);

}  // namespace Pellox::OS::Threading

#endif  // VORN_THREADING_H_
