#pragma once
// The two checks a sync scenario ends with: the disk and the emulator's cloud
// hold the same tree, and nothing the user wrote is lost (it is under its own
// path or under a numbered conflict name "stem (N).ext"), while nothing else
// appears. The scenario keeps what must survive in `expected_contents`.
#include "core/fs/file_names.hpp"
#include "core/util/text.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"

#include <boost/filesystem/path.hpp>

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace sarvel::test::scenario {

// A tree as generic UTF-8 path to content; folders hold `folder_mark`.
using tree = std::map<std::string, std::string>;
inline const std::string folder_mark = "<folder>";

// True for an item the sync keeps on the disk only (relative generic UTF-8 path, is folder).
using keep_local_test = std::function<bool(const std::string&, bool)>;

namespace detail {

// The "\\?\" form, so that paths over 260 units are read as well.
inline std::wstring long_form(const boost::filesystem::path& p) {
  std::wstring text = p.wstring();
  for (auto& c : text)
    if (c == L'/') c = L'\\';
  if (text.rfind(L"\\\\?\\", 0) == 0) return text;
  return L"\\\\?\\" + text;
}

inline bool read_whole(const std::wstring& file, std::string& out) {
  const HANDLE h = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  out.clear();
  char buffer[65536];
  DWORD got = 0;
  bool ok = true;
  for (;;) {
    if (!::ReadFile(h, buffer, sizeof buffer, &got, nullptr)) {
      ok = false;
      break;
    }
    if (got == 0) break;
    out.append(buffer, got);
  }
  ::CloseHandle(h);
  return ok;
}

inline void list_folder(const std::wstring& folder, const std::string& relative, const keep_local_test& keep_local,
                        tree& out) {
  WIN32_FIND_DATAW found;
  const HANDLE h = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return;
  std::vector<std::pair<std::wstring, bool>> items;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    items.emplace_back(name, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
  } while (::FindNextFileW(h, &found));
  ::FindClose(h);
  for (const auto& [name, is_folder] : items) {
    const std::string path = (relative.empty() ? std::string() : relative + "/") + core::detail::wide_to_utf8(name);
    if (relative.empty() && name == L".sync") continue;
    if (keep_local && keep_local(path, is_folder)) continue;
    if (is_folder) {
      out[path] = folder_mark;
      list_folder(folder + L"\\" + name, path, keep_local, out);
    } else {
      std::string bytes;
      out[path] = read_whole(folder + L"\\" + name, bytes) ? bytes : "<unreadable>";
    }
  }
}

inline std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (from <= path.size()) {
    const std::size_t slash = path.find('/', from);
    out.push_back(path.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  return out;
}

// "name" itself, or a numbered alternative of it: "stem (N).ext" for a file, "name (N)" for a folder
// (either is taken, a folder's name may hold a dot).
inline bool is_name_or_numbered(const std::string& actual, const std::string& name) {
  if (actual == name) return true;
  const auto numbered_at = [&](std::size_t stem) {
    // actual = name[0, stem) + " (" digits ")" + name[stem, end)
    const std::string head = name.substr(0, stem) + " (";
    const std::string tail = ")" + name.substr(stem);
    if (actual.size() <= head.size() + tail.size()) return false;
    if (actual.compare(0, head.size(), head) != 0) return false;
    if (actual.compare(actual.size() - tail.size(), tail.size(), tail) != 0) return false;
    for (std::size_t i = head.size(); i < actual.size() - tail.size(); ++i)
      if (!std::isdigit(static_cast<unsigned char>(actual[i]))) return false;
    return true;
  };
  const std::size_t dot = name.rfind('.');
  return numbered_at(name.size()) || (dot != std::string::npos && dot != 0 && numbered_at(dot));
}

}  // namespace detail

// True when `actual` is `expected` or the same path with conflict names for some of its components.
inline bool is_path_or_conflict_name(const std::string& actual, const std::string& expected) {
  const auto a = detail::components(actual);
  const auto e = detail::components(expected);
  if (a.size() != e.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!detail::is_name_or_numbered(a[i], e[i])) return false;
  return true;
}

// The sync folder's tree without its data folder ".sync" and without what `keep_local` answers for.
inline tree local_tree(const boost::filesystem::path& root, const keep_local_test& keep_local = {}) {
  tree out;
  std::wstring top = detail::long_form(root);
  while (!top.empty() && top.back() == L'\\') top.pop_back();
  detail::list_folder(top, "", keep_local, out);
  return out;
}

// The emulator's tree, each name turned into the local name the disk can hold.
inline tree cloud_tree_as_local(const cloud_tree_model& cloud) {
  tree out;
  for (const auto& e : cloud.all_entries()) {
    if (e.path.empty()) continue;
    std::string local;
    const auto parts = detail::components(e.path);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const bool folder = i + 1 < parts.size() || e.directory;
      local += (i ? "/" : "") +
               core::detail::wide_to_utf8(core::detail::valid_file_name(core::detail::utf8_to_wide(parts[i]), folder, 0));
    }
    const auto content = cloud.content(e.path);
    out[local] = e.directory ? folder_mark : (content ? *content : std::string());
  }
  return out;
}

// The emulator's tree under the cloud's own names.
inline tree cloud_tree(const cloud_tree_model& cloud) {
  tree out;
  for (const auto& e : cloud.all_entries()) {
    if (e.path.empty()) continue;
    const auto content = cloud.content(e.path);
    out[e.path] = e.directory ? folder_mark : (content ? *content : std::string());
  }
  return out;
}

// A content told by its size and its first bytes: a failure stays readable.
inline std::string described(const std::string& content) {
  if (content == folder_mark) return content;
  std::ostringstream out;
  out << content.size() << " bytes \"";
  for (std::size_t i = 0; i < content.size() && i < 24; ++i) {
    const unsigned char c = static_cast<unsigned char>(content[i]);
    if (c >= 32 && c < 127)
      out << content[i];
    else
      out << '.';
  }
  out << (content.size() > 24 ? "...\"" : "\"");
  return out.str();
}

inline std::string described(const tree& t) {
  std::ostringstream out;
  for (const auto& [path, content] : t) out << "  " << path << ": " << described(content) << "\n";
  return out.str();
}

// Check (1): the same paths, folders and contents on the disk and in the cloud.
inline ::testing::AssertionResult same_trees(const tree& local, const tree& cloud) {
  std::ostringstream differences;
  for (const auto& [path, content] : local) {
    const auto other = cloud.find(path);
    if (other == cloud.end())
      differences << "  only on the disk: " << path << " (" << described(content) << ")\n";
    else if (other->second != content)
      differences << "  differs: " << path << " disk " << described(content) << ", cloud " << described(other->second)
                  << "\n";
  }
  for (const auto& [path, content] : cloud)
    if (!local.count(path)) differences << "  only in the cloud: " << path << " (" << described(content) << ")\n";
  if (differences.str().empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the disk and the cloud differ:\n" << differences.str();
}

// What the user wrote on either side and did not delete, kept as the scenario applies its steps.
class expected_contents {
public:
  // The user wrote `content` at `path` (a new file, or a change that replaces what was there).
  void wrote(const std::string& path, const std::string& content) {
    drop_below(path);
    files_[path] = {content};
    add_parents(path);
  }
  // Both sides wrote the path without seeing each other: both contents must survive.
  void wrote_as_well(const std::string& path, const std::string& content) {
    auto& contents = files_[path];
    if (std::find(contents.begin(), contents.end(), content) == contents.end()) contents.push_back(content);
    add_parents(path);
  }
  // A content the engine may keep under a conflict name of `path` but need not.
  void may_keep(const std::string& path, const std::string& content) { optional_[path].insert(content); }
  void made_folder(const std::string& path) {
    files_.erase(path);
    folders_.insert(path);
    add_parents(path);
  }
  // The item and everything below it are gone.
  void deleted(const std::string& path) { drop_below(path); }
  // The item and everything below it are now under `to`.
  void moved(const std::string& from, const std::string& to) {
    std::map<std::string, std::vector<std::string>> files;
    std::set<std::string> folders;
    for (auto it = files_.begin(); it != files_.end();)
      if (within(it->first, from)) {
        files[to + it->first.substr(from.size())] = it->second;
        it = files_.erase(it);
      } else {
        ++it;
      }
    for (auto it = folders_.begin(); it != folders_.end();)
      if (within(*it, from)) {
        folders.insert(to + it->substr(from.size()));
        it = folders_.erase(it);
      } else {
        ++it;
      }
    drop_below(to);
    for (auto& [path, contents] : files) files_[path] = std::move(contents);
    folders_.insert(folders.begin(), folders.end());
    add_parents(to);
  }
  bool has_file(const std::string& path) const { return files_.count(path) != 0; }
  bool has_folder(const std::string& path) const { return folders_.count(path) != 0; }
  const std::map<std::string, std::vector<std::string>>& files() const { return files_; }
  const std::set<std::string>& folders() const { return folders_; }
  const std::map<std::string, std::set<std::string>>& optional() const { return optional_; }

  // What must be there when nothing went into conflict: the scenario's tree.
  tree as_tree() const {
    tree out;
    for (const auto& f : folders_) out[f] = folder_mark;
    for (const auto& [path, contents] : files_) out[path] = contents.empty() ? std::string() : contents.front();
    return out;
  }

  static bool within(const std::string& path, const std::string& top) {
    return path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 && path[top.size()] == '/');
  }

private:
  void add_parents(const std::string& path) {
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      const std::string parent = path.substr(0, slash);
      files_.erase(parent);
      folders_.insert(parent);
    }
  }
  void drop_below(const std::string& path) {
    for (auto it = files_.begin(); it != files_.end();) it = within(it->first, path) ? files_.erase(it) : std::next(it);
    for (auto it = folders_.begin(); it != folders_.end();) it = within(*it, path) ? folders_.erase(it) : std::next(it);
  }

  std::map<std::string, std::vector<std::string>> files_;
  std::set<std::string> folders_;
  std::map<std::string, std::set<std::string>> optional_;
};

// Check (2): every expected content is in `final_tree` under its path or a conflict name of it, every
// expected folder is there, and nothing else is: no file whose content the user did not write there,
// no folder that holds nothing expected.
inline ::testing::AssertionResult nothing_lost(const tree& final_tree, const expected_contents& expected) {
  std::ostringstream faults;
  std::set<std::string> accounted;
  for (const auto& [path, contents] : expected.files())
    for (const auto& content : contents) {
      bool found = false;
      for (const auto& [actual, bytes] : final_tree)
        if (bytes == content && is_path_or_conflict_name(actual, path)) {
          found = true;
          accounted.insert(actual);
        }
      if (!found) faults << "  lost: " << path << " with " << described(content) << "\n";
    }
  for (const auto& path : expected.folders()) {
    bool found = false;
    for (const auto& [actual, bytes] : final_tree)
      if (bytes == folder_mark && is_path_or_conflict_name(actual, path)) {
        found = true;
        accounted.insert(actual);
      }
    if (!found) faults << "  lost folder: " << path << "\n";
  }
  for (const auto& [actual, bytes] : final_tree) {
    if (accounted.count(actual)) continue;
    bool allowed = false;
    if (bytes == folder_mark) {
      // A folder made for a conflict copy below it.
      for (const auto& other : accounted)
        if (expected_contents::within(other, actual) && other != actual) allowed = true;
    } else {
      for (const auto& [path, contents] : expected.optional())
        if (contents.count(bytes) && is_path_or_conflict_name(actual, path)) allowed = true;
    }
    if (!allowed) faults << "  appeared: " << actual << " with " << described(bytes) << "\n";
  }
  if (faults.str().empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "not what the user wrote:\n" << faults.str() << "the tree:\n"
                                       << described(final_tree);
}

}  // namespace sarvel::test::scenario
