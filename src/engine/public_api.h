// The five public operations of the lookup core: the whole interface between the module shell
// and the core. Plain functions with C linkage, the engine's address first, each answering a
// one-byte boolean. All but takeTrackedDomainCount run inside a failure containment: nothing
// but the answer and the log leaves them.
#ifndef URLSKIP_SRC_ENGINE_PUBLIC_API_H_
#define URLSKIP_SRC_ENGINE_PUBLIC_API_H_

#include <cstdint>

#include "src/engine/lookup_engine.h"

extern "C" {

// Built by the shell from a URL check message; positions 0 to 6 are outputs, 7 the input URL.
struct CheckUrlRequest {
  uint32_t* domainValue;
  uint32_t* resultKind;  // zero-extended to 32 bits
  uint8_t* valueFlag16;
  uint8_t* reserved0;
  uint8_t* reserved1;
  uint64_t* categoryMaskLow;
  uint64_t* categoryMaskHigh;
  const char* url;  // NUL-terminated, expected in UTF-8
};

bool createLookupEngine(LookupEngine* storage);
bool destroyLookupEngine(LookupEngine* engine);
bool checkUrl(LookupEngine* engine, const CheckUrlRequest* request);
bool reloadFromFolder(LookupEngine* engine, const char* folder);
bool takeTrackedDomainCount(LookupEngine* engine, uint64_t* count);

}  // extern "C"

#endif  // URLSKIP_SRC_ENGINE_PUBLIC_API_H_
