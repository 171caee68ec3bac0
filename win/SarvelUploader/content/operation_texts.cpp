#include "win/SarvelUploader/content/operation_texts.hpp"

#include "win/SarvelUploader/localization/localization.hpp"

namespace OperationTexts {

std::wstring Fill(int id, const Args& args) {
  std::wstring text = Localization::GetString(id);
  for (const auto& arg : args) {
    const std::wstring key = L"%{" + arg.first + L"}@";
    for (std::size_t at = text.find(key); at != std::wstring::npos; at = text.find(key, at + arg.second.size()))
      text.replace(at, key.size(), arg.second);
  }
  return text;
}

}  // namespace OperationTexts
