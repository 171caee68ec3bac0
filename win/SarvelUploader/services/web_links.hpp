#pragma once
// Pages of the service's web site opened in the user's browser: the user
// added to the address, the address wrapped in the service's click counter,
// and the result handed to the shell. A link text is "tag address"; a text
// without a space is a bare address.
#include <functional>
#include <string>

std::wstring UrlEncodeReserved(const std::wstring& text);
// The values are encoded: a login with "&", "#", "+" or a blank keeps the query whole.
std::wstring AppendUserQuery(const std::wstring& address, const std::wstring& uid, const std::wstring& login);
std::wstring AddUserToWebUrl(const std::wstring& link);
std::wstring WrapInClickCounter(const std::wstring& link);
// Only "http://" and "https://" addresses reach the shell; anything else
// (a server's news text naming a program or another handler) is refused
// and logged.
void OpenWebPage(const std::wstring& link);
// Tests: the address OpenWebPage or OpenWebPageEx would hand the shell goes
// here instead (no browser starts, Ex answers true); an empty function
// restores the shell.
void SetWebPageOpener(std::function<void(const std::wstring& address)> opener);
bool OpenWebPageEx(const std::wstring& link);
// Whether the shell may be handed this address.
bool IsWebAddress(const std::wstring& address);
