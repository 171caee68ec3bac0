/*
 * Loads a localized text and fills its placeholders one argument after another; without arguments
 * the text returns unchanged.
 */
#include "win/SarvelUploader/content/operation_texts.hpp"

#include "win/SarvelUploader/localization/localization.hpp"

namespace OperationTexts {

std::wstring Fill(int id, const Args& args) {
  std::wstring text = Localization::GetString(id);
  for (const auto& arg : args) Localization::FillPlaceholder(text, Localization::PlaceholderKey(arg.first), arg.second);
  return text;
}

}  // namespace OperationTexts
