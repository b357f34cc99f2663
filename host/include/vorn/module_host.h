// VORN::ModuleHost: the host object a host hands to a module's AttachHost.
//
// Modules call it by virtual-table position. The only operation they use is GetDataFolder, at
// position 19; positions 0 to 18 are host services that modules of this kind do not call and
// are declared here as placeholders with empty default bodies, so a host overrides only what it
// needs. The virtual destructor comes last (positions 20 and 21 under the Itanium C++ ABI).
#ifndef VORN_MODULE_HOST_H_
#define VORN_MODULE_HOST_H_

namespace VORN {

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
  // Position 19: the NUL-terminated path of the folder holding the module's data files, valid
  // at least until the call that asked for it returns.
  virtual const char* GetDataFolder() = 0;
  virtual ~ModuleHost() = default;
};

}  // namespace VORN

#endif  // VORN_MODULE_HOST_H_
