#pragma once
// The texts of the cloud operations and the task manager: a localized text
// with its named placeholders ("%{name}@") filled by the localization's one
// filling, which the window toolkit's template class (a layer above these
// services) uses as well.
#include <string>
#include <utility>
#include <vector>

namespace OperationTexts {

using Args = std::vector<std::pair<std::wstring, std::wstring>>;

// Each placeholder replaced by its value, in the order given; the search goes
// on after an inserted value, so a value that holds a placeholder stays as it is.
std::wstring Fill(int id, const Args& args);

}  // namespace OperationTexts
