#include "win/SarvelUploader/settings/settings_values.hpp"

#include "core/util/text.hpp"

#include <boost/algorithm/string/predicate.hpp>

namespace Settings {

namespace {

thread_local LoadErrorScope* current_scope = nullptr;

}  // namespace

LoadErrorScope::LoadErrorScope() : outer_(current_scope) { current_scope = this; }
LoadErrorScope::~LoadErrorScope() { current_scope = outer_; }

void LoadErrorScope::Report(const std::string& text) {
  if (failed_) return;
  failed_ = true;
  error_ = text;
}

void ReportLoadError(const std::string& text) {
  if (current_scope) current_scope->Report(text);
}

const Tree& ChildOrEmpty(const Tree& node, const std::string& key) {
  static const Tree empty;
  const auto child = node.get_child_optional(key);
  return child ? *child : empty;
}

std::string AttributePath(const std::string& name) { return "<xmlattr>." + name; }

void ReadBool(const Tree& node, const std::string& key, bool& value) {
  const auto text = node.get_optional<std::string>(key);
  if (!text || text->empty()) return;
  value = boost::iequals(*text, "true") || boost::iequals(*text, "yes") || *text == "1";
}

void WriteBool(Tree& node, const std::string& key, bool value) { node.put(key, std::string(value ? "true" : "false")); }

bool ParseUnsigned(const std::string& text, std::uint32_t& value) {
  if (text.empty() || text.size() > 10) return false;
  std::uint64_t number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  if (number > 0xFFFFFFFFull) return false;
  value = static_cast<std::uint32_t>(number);
  return true;
}

std::uint32_t ReadUnsigned(const Tree& node, const std::string& key, std::uint32_t default_value) {
  const auto text = node.get_optional<std::string>(key);
  std::uint32_t value = 0;
  if (!text || !ParseUnsigned(*text, value)) return default_value;
  return value;
}

void ReadText(const Tree& node, const std::string& key, std::string& value) {
  if (const auto text = node.get_optional<std::string>(key)) value = *text;
}

std::wstring WideFromUtf8(const std::string& text, bool& valid) {
  std::wstring wide = sarvel::core::detail::utf8_to_wide(text);
  // The conversion marks undecodable bytes instead of failing.
  valid = sarvel::core::detail::wide_to_utf8(wide) == text;
  return wide;
}

void ReadWideText(const Tree& node, const std::string& key, std::wstring& value) {
  const auto text = node.get_optional<std::string>(key);
  if (!text) return;
  bool valid = false;
  std::wstring wide = WideFromUtf8(*text, valid);
  if (!valid) {
    ReportLoadError("the value of " + key + " is not UTF-8");
    return;
  }
  value = std::move(wide);
}

void WriteWideText(Tree& node, const std::string& key, const std::wstring& value) {
  node.put(key, sarvel::core::detail::wide_to_utf8(value));
}

}  // namespace Settings
