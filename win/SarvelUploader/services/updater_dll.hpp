#pragma once
// The binding of the optional updater library "dllqupdate.dll": loaded once
// per process from the program's own folder, told where its executor is, and
// called by name. Without the library every call answers E_FAIL.
#include <windows.h>

class UpdaterDll {
public:
  static UpdaterDll& Instance();
  ~UpdaterDll();
  UpdaterDll(const UpdaterDll&) = delete;
  UpdaterDll& operator=(const UpdaterDll&) = delete;

  HRESULT OnApplicationStartup();
  HRESULT OnApplicationUninstall();
  HRESULT SetApplicationState();

  // Null when the library is missing; the telemetry start-up looks up its
  // usage report through it.
  HMODULE GetModule() const { return module_; }

private:
  UpdaterDll();
  FARPROC Find(const char* name) const;

  HMODULE module_ = nullptr;
};
