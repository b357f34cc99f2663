// Pellox::OS::Threading: host mutexes behind opaque handles.
//
// A handle comes from MutexCreate and stays valid until MutexDestroy. MutexLock and MutexUnlock
// answer false for a null handle and do nothing; otherwise they lock or unlock the mutex (not
// recursive: the thread holding it must not lock it again).
#ifndef VORN_THREADING_H_
#define VORN_THREADING_H_

namespace Pellox::OS::Threading {

void* MutexCreate();
void MutexDestroy(void* handle);
bool MutexLock(void* handle);
bool MutexUnlock(void* handle);

}  // namespace Pellox::OS::Threading

#endif  // VORN_THREADING_H_
