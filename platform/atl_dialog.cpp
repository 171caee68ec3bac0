#include "platform/atl_dialog.hpp"

#include <cstring>

namespace ATL {

namespace {
// Offset of the item count in the DLGTEMPLATEEX header.
constexpr size_t kItemCountOffset = 16;
}

void CMemDlgTemplate::Align() {
  while (m_data.size() % 4) m_data.push_back(0);
}

void CMemDlgTemplate::AddWord(WORD w) {
  const BYTE* b = reinterpret_cast<const BYTE*>(&w);
  m_data.insert(m_data.end(), b, b + sizeof(w));
}

void CMemDlgTemplate::AddDword(DWORD d) {
  const BYTE* b = reinterpret_cast<const BYTE*>(&d);
  m_data.insert(m_data.end(), b, b + sizeof(d));
}

void CMemDlgTemplate::AddString(LPCWSTR s) {
  if (s)
    for (; *s; ++s) AddWord(static_cast<WORD>(*s));
  AddWord(0);
}

void CMemDlgTemplate::AddStringOrId(_U_STRINGorID v, bool) {
  const UINT_PTR raw = reinterpret_cast<UINT_PTR>(v.m_lpstr);
  if (raw == 0) {
    AddWord(0);
  } else if (IS_INTRESOURCE(v.m_lpstr)) {
    // An ordinal: a resource id, or for a control's class one of the system atoms 0x80 to 0x85.
    AddWord(0xFFFF);
    AddWord(static_cast<WORD>(raw & 0xFFFF));
  } else {
    AddString(v.m_lpstr);
  }
}

void CMemDlgTemplate::Create(LPCWSTR lpszCaption, const RECT& rc, DWORD dwStyle, DWORD dwExStyle,
                             LPCWSTR lpstrFontName, WORD wFontSize, WORD wWeight, BYTE bItalic, BYTE bCharset,
                             DWORD dwHelpID, _U_STRINGorID ClassName, _U_STRINGorID Menu) {
  m_data.clear();
  if (lpstrFontName) dwStyle |= DS_SETFONT;
  AddWord(1);       // version
  AddWord(0xFFFF);  // the extended kind
  AddDword(dwHelpID);
  AddDword(dwExStyle);
  AddDword(dwStyle);
  AddWord(0);  // item count, counted up by AddControl
  AddWord(static_cast<WORD>(rc.left));
  AddWord(static_cast<WORD>(rc.top));
  AddWord(static_cast<WORD>(rc.right - rc.left));
  AddWord(static_cast<WORD>(rc.bottom - rc.top));
  AddStringOrId(Menu, false);
  AddStringOrId(ClassName, false);
  AddString(lpszCaption);
  if (dwStyle & (DS_SETFONT | DS_SHELLFONT)) {
    AddWord(wFontSize);
    AddWord(wWeight);
    m_data.push_back(bItalic);
    m_data.push_back(bCharset);
    AddString(lpstrFontName ? lpstrFontName : L"MS Shell Dlg");
  }
}

void CMemDlgTemplate::AddControl(_U_STRINGorID ClassName, WORD wId, const RECT& rc, DWORD dwStyle, DWORD dwExStyle,
                                 _U_STRINGorID Text, const WORD* pCreationData, WORD nCreationData, DWORD dwHelpID) {
  if (m_data.empty()) return;
  Align();
  AddDword(dwHelpID);
  AddDword(dwExStyle);
  AddDword(dwStyle | WS_CHILD);
  AddWord(static_cast<WORD>(rc.left));
  AddWord(static_cast<WORD>(rc.top));
  AddWord(static_cast<WORD>(rc.right - rc.left));
  AddWord(static_cast<WORD>(rc.bottom - rc.top));
  AddDword(wId);
  AddStringOrId(ClassName, true);
  AddStringOrId(Text, false);
  AddWord(nCreationData);
  if (nCreationData) {
    // The creation data is WORD-aligned after its count.
    const BYTE* b = reinterpret_cast<const BYTE*>(pCreationData);
    m_data.insert(m_data.end(), b, b + nCreationData);
  }
  WORD count;
  std::memcpy(&count, &m_data[kItemCountOffset], sizeof(count));
  ++count;
  std::memcpy(&m_data[kItemCountOffset], &count, sizeof(count));
}

}  // namespace ATL
