#pragma once
// How values are spelt in the settings files.
#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <string>

namespace Settings {

struct HotKey {
  int modifiers = 0;
  int key_code = 0;
};
inline bool operator==(const HotKey& a, const HotKey& b) {
  return a.modifiers == b.modifiers && a.key_code == b.key_code;
}
inline bool operator!=(const HotKey& a, const HotKey& b) { return !(a == b); }

using Tree = boost::property_tree::ptree;

// The child element, or an empty tree when there is none.
const Tree& ChildOrEmpty(const Tree& node, const std::string& key);

// "<xmlattr>.name".
std::string AttributePath(const std::string& name);

// "true"/"yes" in any case or "1" is true, other texts false; a missing key
// or an empty text leaves the value alone.
void ReadBool(const Tree& node, const std::string& key, bool& value);
void WriteBool(Tree& node, const std::string& key, bool value);
// Only a complete decimal text of digits that fits 32 bits; the default
// otherwise (no sign, no blanks: "-1" must not wrap round to 4294967295).
std::uint32_t ReadUnsigned(const Tree& node, const std::string& key, std::uint32_t default_value);
bool ParseUnsigned(const std::string& text, std::uint32_t& value);
void ReadText(const Tree& node, const std::string& key, std::string& value);
// A text that is not UTF-8 leaves the value alone and is reported to the
// load in progress.
void ReadWideText(const Tree& node, const std::string& key, std::wstring& value);
void WriteWideText(Tree& node, const std::string& key, const std::wstring& value);
std::wstring WideFromUtf8(const std::string& text, bool& valid);

// The first failure while a file is loaded, for its one log line.
void ReportLoadError(const std::string& text);
class LoadErrorScope {
public:
  LoadErrorScope();
  ~LoadErrorScope();
  LoadErrorScope(const LoadErrorScope&) = delete;
  LoadErrorScope& operator=(const LoadErrorScope&) = delete;
  const std::string& Error() const { return error_; }
  bool Failed() const { return failed_; }
  void Report(const std::string& text);

private:
  LoadErrorScope* outer_;
  std::string error_;
  bool failed_ = false;
};

}  // namespace Settings
