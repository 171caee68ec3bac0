/*
 * Prepares web links and opens them: adds the user's id and login to the query, turns a "tag
 * address" link into a click-counter redirect, and hands the result to the shell. Both open
 * functions wrap first and check the scheme afterwards, so the check sees the exact text that is
 * opened. An opener set by SetWebPageOpener takes the address in place of the shell, after the
 * same check.
 */
#include "win/SarvelUploader/services/web_links.hpp"

#include <utility>

#include "core/util/build_values.hpp"
#include "core/util/text.hpp"
#include "win/SarvelUploader/settings/settings.hpp"
#include "win/SarvelUploader/settings/settings_manager.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"

#include <windows.h>
#include <shellapi.h>

namespace {

using sarvel::core::detail::utf8_to_wide;

// Every unit matched here is below 0x80, so two hex digits are enough to encode it. Slash, "=" and
// non-ASCII units pass unchanged.
bool IsReserved(wchar_t unit) {
  static const std::wstring reserved = L" \"#%&'*+,:;<>?[]^`{|}";
  return unit < 0x20 || reserved.find(unit) != std::wstring::npos;
}

bool StartsWithNoCase(const std::wstring& text, const wchar_t* prefix) {
  const std::size_t length = std::wcslen(prefix);
  return text.size() > length && ::_wcsnicmp(text.c_str(), prefix, length) == 0;
}

// The wrapped address, or empty when it may not be opened.
std::wstring OpenableAddress(const std::wstring& link) {
  const std::wstring address = WrapInClickCounter(link);
  if (IsWebAddress(address)) return address;
  Logging::WriteGuiLogLine("OpenWebPage: refused an address that is not http or https: \"" +
                           sarvel::core::detail::wide_to_utf8(address) + "\"");
  return std::wstring();
}

}  // namespace

// `run` marks the start of the plain stretch not yet copied: "a b&c" is copied as "a", "b" and "c"
// around the two codes, giving "a%20b%26c".
std::wstring UrlEncodeReserved(const std::wstring& text) {
  static const wchar_t digits[] = L"0123456789ABCDEF";
  std::wstring out;
  out.reserve(text.size());
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t unit = text[i];
    if (!IsReserved(unit)) continue;
    out.append(text, run, i - run);
    out += L'%';
    out += digits[(unit >> 4) & 0xF];
    out += digits[unit & 0xF];
    run = i + 1;
  }
  out.append(text, run, std::wstring::npos);
  return out;
}

// Starts the query with "?" without looking for one, so the address must come without a query or
// fragment.
std::wstring AppendUserQuery(const std::wstring& address, const std::wstring& uid, const std::wstring& login) {
  if (uid.empty() && login.empty()) return address;
  std::wstring out = address + L"?";
  if (!uid.empty()) out += L"uid=" + UrlEncodeReserved(uid);
  if (!uid.empty() && !login.empty()) out += L"&";
  if (!login.empty()) out += L"login=" + UrlEncodeReserved(login);
  return out;
}

std::wstring AddUserToWebUrl(const std::wstring& link) {
  if (link.empty()) return link;
  const Settings::LastAuthInfo& auth = Settings::SettingsManager::Instance().LastAuth;
  const std::wstring uid = utf8_to_wide(auth.LastUserID.Get());
  const std::wstring login = utf8_to_wide(auth.LastUserName.Get());
  // With no user known the link goes back unwrapped, its tag still in front; the open functions
  // wrap it later.
  if (uid.empty() && login.empty()) return link;
  std::wstring rest = link;
  std::wstring fragment;
  const std::size_t hash = rest.rfind(L'#');
  if (hash != std::wstring::npos) {
    fragment = rest.substr(hash);
    rest.erase(hash);
  }
  std::wstring separator;
  // An address that already has a query is extended with "&": "p?x=1" becomes "p?x=1&uid=7".
  if (rest.find(L'?') == std::wstring::npos)
    rest += L"?";
  else
    separator = L"&";
  if (!uid.empty()) {
    rest += separator + L"uid=" + UrlEncodeReserved(uid);
    separator = L"&";
  }
  if (!login.empty()) rest += separator + L"login=" + UrlEncodeReserved(login);
  return WrapInClickCounter(rest + fragment);
}

// A link without a space has no tag and is returned as it is; otherwise the first space ends the
// tag and the rest is the address.
std::wstring WrapInClickCounter(const std::wstring& link) {
  const std::size_t space = link.find(L' ');
  if (space == std::wstring::npos) return link;
  const std::wstring tag = link.substr(0, space);
  const std::wstring address = link.substr(space + 1);
  // The address is encoded twice, once as the value of "url" and once more as part of the data, so
  // ":" becomes "%3A" and then "%253A".
  const std::wstring data = UrlEncodeReserved(L"url=" + UrlEncodeReserved(address));
  if (data.empty() || tag.empty()) return address;
  const std::wstring scheme = address.size() > 8 && address.compare(0, 8, L"https://") == 0 ? L"https://" : L"http://";
  return scheme + utf8_to_wide(sarvel::util::build_values::click_host()) +
         L"/redir/dtype=stred/pid=2/cid=72021/path=" + tag + L".win." + utf8_to_wide(GetApplicationLanguage()) +
         L"/*data=" + data;
}

bool IsWebAddress(const std::wstring& address) {
  if (!StartsWithNoCase(address, L"http://") && !StartsWithNoCase(address, L"https://")) return false;
  // A quote or a control character would end the quoted text the shell gets.
  for (const wchar_t unit : address)
    if (unit < 0x20 || unit == L'"') return false;
  return true;
}

namespace {

std::function<void(const std::wstring&)>& WebPageOpener() {
  // Built at the first call, so it can be set from another unit's static initialization. Setting
  // an empty function brings the shell back.
  static std::function<void(const std::wstring&)> opener;
  return opener;
}

}  // namespace

void SetWebPageOpener(std::function<void(const std::wstring& address)> opener) { WebPageOpener() = std::move(opener); }

void OpenWebPage(const std::wstring& link) {
  const std::wstring address = OpenableAddress(link);
  if (address.empty()) return;
  if (WebPageOpener()) {
    WebPageOpener()(address);
    return;
  }
  const std::wstring quoted = L"\"" + address + L"\"";
  ::ShellExecuteW(nullptr, L"open", quoted.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

bool OpenWebPageEx(const std::wstring& link) {
  const std::wstring address = OpenableAddress(link);
  if (address.empty()) return false;
  if (WebPageOpener()) {
    WebPageOpener()(address);
    return true;
  }
  const std::wstring quoted = L"\"" + address + L"\"";
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof info;
  info.lpVerb = L"open";
  info.lpFile = quoted.c_str();
  info.nShow = SW_SHOWNORMAL;
  ::ShellExecuteExW(&info);
  const INT_PTR instance = reinterpret_cast<INT_PTR>(info.hInstApp);
  // The shell reports success as a value above 32 and errors as small codes, such as 2 for a file
  // not found. 0, the value the zeroed struct started with, counts as opened too.
  return instance > 32 || instance == 0;
}
