/*
 * Fills namespace-scope constants while the program's static initializers run: window message ids
 * from the system and two function pointers looked up in User32.dll. Initializers in other source
 * files have no fixed order against these, so one that reads them may still find 0 or null.
 */
#include "win/SarvelUploader/startup/window_names.hpp"

#include <cstdlib>

namespace WindowNames {

const UINT ShowMainWindow = ::RegisterWindowMessageW(L"Sarvel2.ShowMainWindow.Message.FA6B850A-D81C-4ADA-8454-2ECF9EFDE53F");
const UINT ExternalLogout = ::RegisterWindowMessageW(L"Sarvel2.ExternalLogout.Message.94511534-5DC5-4735-BAA0-42432F54A32B");
const UINT ShowLoginForNotes =
    ::RegisterWindowMessageW(L"Sarvel2.ShowLoginForNotes.Message.7DA0E356-376B-4555-8B69-B999704DBED5");
const UINT TaskbarCreated = ::RegisterWindowMessageW(L"TaskbarCreated");
const UINT ForwardWheel = ::RegisterWindowMessageW(L"Sarvel2.ForwardWheel.Message.98A48757-9BCF-4190-A5FA-36908338BC9C");
const UINT TouchZooming = ::RegisterWindowMessageW(L"Sarvel2.TouchZooming.Message.788E128F-29E4-47F8-93CF-052DDEA30BE8");

const wchar_t MainFrameClassName[] = L"Sarvel2.MainFrame.ClassName.B61792C2-03C7-4C49-AAD1-3A9C49CD8F12";

namespace {

HMODULE GestureLibrary() {
  static const HMODULE library = [] {
    const HMODULE loaded = ::LoadLibraryW(L"User32.dll");
    // Gives back the reference LoadLibraryW took. The handle is a plain pointer without a
    // destructor, so it can still be read at exit.
    std::atexit([] {
      if (GestureLibrary()) ::FreeLibrary(GestureLibrary());
    });
    return loaded;
  }();
  return library;
}

template <typename Function>
Function Find(const char* name) {
  // A library that did not load and a name it does not export both end as null, so callers have
  // one test to make.
  const HMODULE library = GestureLibrary();
  return library ? reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(library, name))) : nullptr;
}

}  // namespace

const GetGestureInfoFunction GetGestureInfo = Find<GetGestureInfoFunction>("GetGestureInfo");
const CloseGestureInfoHandleFunction CloseGestureInfoHandle =
    Find<CloseGestureInfoHandleFunction>("CloseGestureInfoHandle");

}  // namespace WindowNames
