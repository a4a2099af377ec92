// platform/interface: the one seam between the saver and what runs it. The
// saver calls the free functions of shell/win16.h; they forward to the
// Platform installed here, which each backend implements. It uses nothing
// of platform/ but itself.
//
// What stands in for Windows 3.1: one abstract platform that every backend
// implements, and the installation point that the free functions of win16.h
// forward to.
#pragma once

#include "shell/win16.h"

namespace bf {

// Window procedures are called through a hook, so that a wrapper sees every
// call of the procedure that a platform makes.
class ProcedureHook {
 public:
  virtual ~ProcedureHook() = default;
  virtual LRESULT CallProcedure(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam,
                                LPARAM lParam) = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Every operation of operations.def.
#define BF_OPERATION(result, name, failure, faults, parameters, arguments) \
  virtual result name parameters = 0;
#include "platform/interface/operations.def"

  // A wrapper hands itself in here to see the window procedure's calls; a
  // backend calls every window procedure through CallWindowProcedure.
  virtual void SetProcedureHook(ProcedureHook* hook) {
    hook_ = hook;
  }

 protected:
  LRESULT CallWindowProcedure(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (hook_ != nullptr) {
      return hook_->CallProcedure(proc, hwnd, message, wParam, lParam);
    }
    return proc(hwnd, message, wParam, lParam);
  }

 private:
  ProcedureHook* hook_ = nullptr;
};

// The platform the free functions of win16.h forward to. Installing nullptr
// removes it; a call with none installed ends the process with a message.
void InstallPlatform(Platform* platform);
Platform* InstalledPlatform();

// Installs a platform for the life of a scope and puts the previous one back.
class ScopedPlatform {
 public:
  explicit ScopedPlatform(Platform& platform) : previous_(InstalledPlatform()) {
    InstallPlatform(&platform);
  }
  ~ScopedPlatform() { InstallPlatform(previous_); }
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;

 private:
  Platform* previous_;
};

}  // namespace bf
