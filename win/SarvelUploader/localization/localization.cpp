#include "win/SarvelUploader/localization/localization.hpp"

#include <windows.h>

#include <iterator>

namespace Localization {
namespace {

struct Entry {
  int id;
  const wchar_t* text;
};

// English only until the language tables arrive.
const Entry kEnglish[] = {
    {30513, L"B"},  {30514, L"KB"}, {30515, L"MB"}, {30516, L"GB"}, {30517, L"TB"},
    {30518, L"PB"}, {30519, L"EB"}, {30520, L"ZB"}, {30521, L"YB"}, {30522, L"%{unit}@/s"},
};

std::wstring LoadResourceString(int id) {
  // With a zero size the call hands out a pointer into the loaded resource,
  // so an entry of any length is read whole.
  const wchar_t* text = nullptr;
  const int length = ::LoadStringW(::GetModuleHandleW(nullptr), static_cast<UINT>(id),
                                   reinterpret_cast<LPWSTR>(&text), 0);
  if (length <= 0 || !text) {
    return std::wstring();
  }
  return std::wstring(text, static_cast<std::size_t>(length));
}

}  // namespace

std::wstring GetString(int id) {
  for (const Entry& entry : kEnglish) {
    if (entry.id == id) {
      return entry.text;
    }
  }
  return LoadResourceString(id);
}

}  // namespace Localization
