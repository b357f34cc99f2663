// A host built the way hosts of the module are built on Windows: compiled for the platform's
// C++ ABI (clang --target=x86_64-pc-windows-msvc), freestanding, linked with lld-link against
// system DLLs only. It declares the host interfaces as such a host's headers do, with the
// virtual destructor last (one slot, the scalar deleting destructor at position 15), loads
// urlskip.dll, checks URLs, deletes the object with `delete`, and throws a C++ exception of
// this ABI from its Allocate. The exit status is the number of failed checks.
//
// Built only by the Windows cross build (tests/CMakeLists.txt); run under Wine by ctest.
typedef unsigned long long size_t;
typedef unsigned long long uint64_t;
typedef unsigned int uint32_t;
typedef unsigned char uint8_t;

extern "C" {
__declspec(dllimport) void* __stdcall LoadLibraryW(const wchar_t* name);
__declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);
__declspec(dllimport) void* __stdcall GetProcessHeap();
__declspec(dllimport) void* __stdcall HeapAlloc(void* heap, uint32_t flags, size_t size);
__declspec(dllimport) void* __stdcall HeapReAlloc(void* heap, uint32_t flags, void* block,
                                                  size_t size);
__declspec(dllimport) int __stdcall HeapFree(void* heap, uint32_t flags, void* block);
__declspec(dllimport) void* __stdcall GetStdHandle(uint32_t which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, uint32_t size,
                                              uint32_t* written, void* overlapped);
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(uint32_t code);

// The compiler may call these for plain loops and copies.
void* memset(void* target, int value, size_t size) {
  auto* bytes = static_cast<volatile uint8_t*>(target);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(value);
  return target;
}
void* memcpy(void* target, const void* source, size_t size) {
  auto* to = static_cast<volatile uint8_t*>(target);
  const auto* from = static_cast<const uint8_t*>(source);
  for (size_t i = 0; i < size; ++i) to[i] = from[i];
  return target;
}
}

// What a C runtime would supply. The deleting destructors of the classes below refer to
// operator delete (the module frees its own object); the thrown type's descriptor refers to
// type_info's table, which nothing here reads; terminate ends the process.
void operator delete(void* block) noexcept { HeapFree(GetProcessHeap(), 0, block); }
void operator delete(void* block, size_t) noexcept { HeapFree(GetProcessHeap(), 0, block); }
extern "C" const void* const typeInfoTable[1] __asm__("??_7type_info@@6B@") = {nullptr};
extern "C" void __std_terminate() { ExitProcess(99); }

namespace {

uint32_t failures = 0;

void say(const char* text) {
  uint32_t length = 0;
  while (text[length] != '\0') ++length;
  uint32_t written = 0;
  WriteFile(GetStdHandle(static_cast<uint32_t>(-11)), text, length, &written, nullptr);
}

void expect(bool condition, const char* what) {
  say(condition ? "ok:     " : "FAILED: ");
  say(what);
  say("\n");
  if (!condition) ++failures;
}

struct HostException {
  int code;
};

class HostAllocator {
 public:
  virtual void* Allocate(size_t size) {
    ++allocations;
    if (throwing) throw HostException{42};
    ++live;
    return HeapAlloc(GetProcessHeap(), 0, size == 0 ? 1 : size);
  }
  virtual bool Free(void* block, uint64_t& zero) {
    ++frees;
    if (zero != 0) ++failures;
    if (block != nullptr) --live;
    HeapFree(GetProcessHeap(), 0, block);
    return true;
  }
  virtual size_t BlockSize(void*) { return 0; }
  virtual void Trim() {}
  virtual void* Reallocate(void* block, size_t size) {
    if (block == nullptr) ++live;
    return block == nullptr ? HeapAlloc(GetProcessHeap(), 0, size)
                            : HeapReAlloc(GetProcessHeap(), 0, block, size);
  }
  virtual ~HostAllocator() {}

  bool throwing = false;
  long allocations = 0;
  long frees = 0;
  long live = 0;
};

class ModuleHost {
 public:
  virtual void Reserved0() {}
  virtual void Reserved1() {}
  virtual void Reserved2() {}
  virtual void Reserved3() {}
  virtual void Reserved4() {}
  virtual void Reserved5() {}
  virtual void Reserved6() {}
  virtual void Reserved7() {}
  virtual void Reserved8() {}
  virtual void Reserved9() {}
  virtual void Reserved10() {}
  virtual void Reserved11() {}
  virtual void Reserved12() {}
  virtual void Reserved13() {}
  virtual void Reserved14() {}
  virtual void Reserved15() {}
  virtual void Reserved16() {}
  virtual void Reserved17() {}
  virtual void Reserved18() {}
  virtual const char* GetDataFolder() { return folder; }
  virtual ~ModuleHost() {}
  const char* folder = "..\\data";
};

struct Message;
struct TreeContainer;
struct StatisticsList;

// The module interface as the host framework's own headers declare it.
class Interface {
 public:
  virtual bool ProcessMessage(const Message* message) = 0;
  virtual bool Start() = 0;
  virtual bool Stop() = 0;
  virtual bool Suspend() = 0;
  virtual bool Resume() = 0;
  virtual void Tick() = 0;
  virtual bool ReloadDatabase(const char* folder) = 0;
  virtual const uint32_t* GetMessageTypes() = 0;
  virtual uint32_t GetVersion() = 0;
  virtual bool AttachHost(ModuleHost* host) = 0;
  virtual bool SupportsConcurrentCalls() { return true; }
  virtual bool ExportStatistics(TreeContainer*) { return false; }
  virtual bool MergeStatistics(StatisticsList*, TreeContainer*) { return false; }
  virtual uint32_t GetDependencyCount() = 0;
  virtual bool NeedsRestart() { return false; }
  virtual ~Interface() {}
};

using InitFn = Interface* (*)(HostAllocator*);
using UninitFn = void (*)();

struct Outputs {
  uint64_t low = 0xA5A5A5A5A5A5A5A5ull;
  uint64_t high = 0xA5A5A5A5A5A5A5A5ull;
  uint32_t domainValue = 0xA5A5A5A5u;
  uint32_t resultKind = 0xA5A5A5A5u;
  uint8_t flag = 0xA5;
  uint8_t reserved0 = 0xA5;
  uint8_t reserved1 = 0xA5;
};

// A URL check message (type 163): the outputs' addresses at fixed offsets, the URL at 68.
bool check(Interface* module, const char* url, Outputs* out) {
  alignas(8) uint8_t message[256];
  memset(message, 0, sizeof message);
  const uint32_t code = 163;
  memcpy(message, &code, 4);
  void* pointers[7] = {&out->low,       &out->high,      &out->domainValue, &out->flag,
                       &out->reserved0, &out->reserved1, &out->resultKind};
  for (int i = 0; i < 7; ++i) memcpy(message + 12 + 8 * i, &pointers[i], 8);
  size_t length = 0;
  while (url[length] != '\0' && length < sizeof message - 69) {
    message[68 + length] = static_cast<uint8_t>(url[length]);
    ++length;
  }
  return module->ProcessMessage(reinterpret_cast<const Message*>(message));
}

}  // namespace

extern "C" void hostMain() {
  void* library = LoadLibraryW(L"urlskip.dll");
  expect(library != nullptr, "LoadLibraryW(urlskip.dll) with its vorn.dll");
  if (library == nullptr) ExitProcess(100);
  auto init = reinterpret_cast<InitFn>(GetProcAddress(library, "Init"));
  auto uninit = reinterpret_cast<UninitFn>(GetProcAddress(library, "Uninit"));
  expect(init != nullptr && uninit != nullptr, "Init and Uninit exported");
  if (init == nullptr || uninit == nullptr) ExitProcess(101);

  HostAllocator allocator;
  Interface* module = init(&allocator);
  expect(module != nullptr, "Init returns the object");
  if (module == nullptr) ExitProcess(102);
  ModuleHost host;
  expect(module->AttachHost(&host), "AttachHost loads the sample database");
  Outputs known;
  expect(check(module, "https://www.example.com/index.html", &known), "a known URL checks");
  expect(known.resultKind == 1 && known.domainValue == 1 && known.reserved0 == 0,
         "its outputs are written");
  Outputs foreign;
  expect(check(module, "https://unknown-domain-zz.com/", &foreign) && foreign.resultKind == 4,
         "an unknown name answers kind 4");
  Outputs notUtf8;
  expect(!check(module, "bad\xc3(", &notUtf8) && notUtf8.resultKind == 0xA5A5A5A5u,
         "a URL that is not UTF-8 is rejected, outputs untouched");
  const uint32_t* types = module->GetMessageTypes();
  expect(types[0] == 163 && types[1] == 162 && types[2] == 0xFFFFFFFFu, "message types");
  expect(module->SupportsConcurrentCalls() && !module->NeedsRestart(), "positions 10 and 14");
  const long freesBefore = allocator.frees;
  delete module;  // position 15, flags 1
  expect(allocator.frees > freesBefore, "delete frees through the host allocator");
  expect(allocator.live == 0, "nothing of the module is left in the host allocator");
  uninit();

  // This ABI's C++ exceptions are structured exceptions the module must stop at its bridge.
  HostAllocator throwing;
  throwing.throwing = true;
  expect(init(&throwing) == nullptr, "an Allocate that throws makes Init return null");
  expect(throwing.allocations == 1, "and nothing else was attempted");
  uninit();

  say(failures == 0 ? "msvc-abi host: all passed\n" : "msvc-abi host: failures\n");
  ExitProcess(failures);
}
