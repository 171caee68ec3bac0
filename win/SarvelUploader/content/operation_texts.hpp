#pragma once
// The texts of the cloud operations and the task manager: a localized text
// with its named placeholders ("%{name}@") filled. The window toolkit's
// template class sits in a layer above these services.
#include <string>
#include <utility>
#include <vector>

namespace OperationTexts {

using Args = std::vector<std::pair<std::wstring, std::wstring>>;

// Each placeholder replaced by its value, in the order given; the search goes
// on after an inserted value, so a value that holds a placeholder stays as it is.
std::wstring Fill(int id, const Args& args);

}  // namespace OperationTexts
