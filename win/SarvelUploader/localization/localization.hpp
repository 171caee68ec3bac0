#pragma once
// The text lookup by numeric string id. For now it holds the English unit
// texts that the formatting needs; the tables of the four languages replace
// it in place.
#include <string>

namespace Localization {

// The text of the id; an id the table lacks comes from the executable's
// string-table resource, and an id known to neither gives an empty text.
std::wstring GetString(int id);

}  // namespace Localization
