#include "win/SarvelUploader/services/updater_dll.hpp"

#include "core/util/build_values.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <shlwapi.h>

#include <string>

namespace {

const char* const ApplicationId = "sarvel";
const int CheckIntervalSeconds = 3600;
const int Version[4] = {3, 0, 8, 2489};

typedef HRESULT(WINAPI* SetExecutorPath)(const wchar_t*);
typedef HRESULT(WINAPI* OnStartup)(const char*, const char*, const char*, const char*, int, int, int, int, int, int);
typedef HRESULT(WINAPI* OnUninstall)(const char*);
typedef HRESULT(WINAPI* SetState)(const char*, const char*);

}  // namespace

UpdaterDll& UpdaterDll::Instance() {
  static UpdaterDll instance;
  return instance;
}

UpdaterDll::UpdaterDll() {
  // By full path from the program's folder only: a bare name would also find
  // a copy planted in the current folder and run it inside this process.
  const std::wstring folder = Util::GetModuleFolderWithSlash();
  if (!folder.empty()) module_ = ::LoadLibraryW((folder + L"dllqupdate.dll").c_str());
  const auto set_executor = reinterpret_cast<SetExecutorPath>(Find("DLLSetExecutorPath"));
  const std::wstring executor = folder + L"qupdate-exec.exe";
  if (set_executor && ::PathFileExistsW(executor.c_str())) set_executor(executor.c_str());
}

UpdaterDll::~UpdaterDll() {
  if (module_) ::FreeLibrary(module_);
}

FARPROC UpdaterDll::Find(const char* name) const { return module_ ? ::GetProcAddress(module_, name) : nullptr; }

HRESULT UpdaterDll::OnApplicationStartup() {
  const auto call = reinterpret_cast<OnStartup>(Find("DLLOnApplicationStartup"));
  if (!call) return E_FAIL;
  return call(ApplicationId, "winnt", "", sarvel::util::build_values::update_status_url().c_str(),
              CheckIntervalSeconds, Version[0], Version[1], Version[2], Version[3], 0);
}

HRESULT UpdaterDll::OnApplicationUninstall() {
  const auto call = reinterpret_cast<OnUninstall>(Find("DLLOnApplicationUninstall"));
  return call ? call(ApplicationId) : E_FAIL;
}

HRESULT UpdaterDll::SetApplicationState() {
  const auto call = reinterpret_cast<SetState>(Find("DLLSetApplicationState"));
  return call ? call(ApplicationId, "install") : E_FAIL;
}
