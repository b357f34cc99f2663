// The five public operations of the lookup core: the whole interface between the module shell
// and the core. Plain functions with C linkage, the engine's address first, each answering a
// one-byte boolean.
//
// Call order. createLookupEngine fills an engine's storage (whatever it held) and must come
// first; destroyLookupEngine ends it, and no operation may use that engine afterwards. In
// between, checkUrl, reloadFromFolder and takeTrackedDomainCount may be called in any order and
// any number of times. Until a reload succeeds, checks run against the empty database. The core's
// allocation hooks must be filled (by the shell's Init) before createLookupEngine; the logger
// may be registered at any time (records before that are dropped).
//
// Overlapping calls. checkUrl may run on any number of threads at once, also during a
// reloadFromFolder; reloadFromFolder may run during checks and during other reloads (each
// publishes with one atomic exchange; the database published last stays current);
// takeTrackedDomainCount may run at any time. No call waits for another: the core takes no lock.
// createLookupEngine and destroyLookupEngine must not overlap any other call on the same engine.
//
// Ownership. The caller owns the engine's storage and everything a CheckUrlRequest points to;
// texts (the URL, the folder path) are borrowed for the call only and no pointer to them is
// kept. The engine owns one reference to its current database; a check holds the database it
// started with until it returns, so a reload never pulls it away mid-check.
//
// Failures. Every operation but takeTrackedDomainCount runs inside a failure containment: an
// internal failure (a text that is not UTF-8 or is null, a failed consistency check, an
// exception) becomes one log record "Any { .. }" and the answer false; a lookup or load error
// becomes one record with the error's text (src/engine/public_log.h lists them all). A contained
// failure is also reported on standard error, rate-limited and only when the stream can take
// it without blocking. A rejected reload leaves the current database in place, also when the
// file asks for more memory than can be had. Nothing else leaves these functions.
//
// Example: the shell's use of the core, from Init to the deleting destructor.
//
//   LookupEngine engine;                  // storage inside the module object
//   createLookupEngine(&engine);          // the empty database until a reload succeeds
//   reloadFromFolder(&engine, folder);    // false: the current database stays
//
//   uint32_t value, kind; uint8_t flag16, reserved0, reserved1; uint64_t low, high;
//   const CheckUrlRequest request{&value, &kind, &flag16, &reserved0, &reserved1,
//                                 &low, &high, "https://mail.google.com/inbox"};
//   if (checkUrl(&engine, &request)) { /* low, high: the categories; kind, value */ }
//
//   uint64_t count;
//   takeTrackedDomainCount(&engine, &count);  // the count since the last take
//   destroyLookupEngine(&engine);             // no other call on `engine` may overlap it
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

// Creates the engine in `storage`: the empty database, a tracked-domain count of 0. True;
// false after a contained failure.
bool createLookupEngine(LookupEngine* storage);

// Releases the engine's database (freed once the last check holding it ends). True; false
// after a contained failure.
bool destroyLookupEngine(LookupEngine* engine);

// Checks request->url. True when the lookup succeeded; false on a lookup error (the outputs are
// written from the result as the lookup left it) or a contained failure (a URL that is null or
// not UTF-8: no output is written). The output pointers must be valid; they are not tested.
bool checkUrl(LookupEngine* engine, const CheckUrlRequest* request);

// Loads "prsm.db" from `folder` (UTF-8, NUL-terminated) and makes it current. True when it is
// current on return; false on a load error or a contained failure, with the current database
// unchanged.
bool reloadFromFolder(LookupEngine* engine, const char* folder);

// Stores the tracked-domain count in *count and leaves 0 in its place (one atomic exchange).
// Always true.
bool takeTrackedDomainCount(LookupEngine* engine, uint64_t* count);

}  // extern "C"

namespace urlskip {

// Gives the standard-error reports of contained failures a fresh budget, as at start-up. Must not
// overlap other calls; tests that read those reports call it first, so that what ran before
// them cannot use up the lines they expect.
void restartContainedReports();

}  // namespace urlskip

#endif  // URLSKIP_SRC_ENGINE_PUBLIC_API_H_
