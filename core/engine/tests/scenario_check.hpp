#pragma once
// The two checks a sync scenario ends with: the disk and the emulator's cloud
// hold the same tree, and nothing the user wrote is lost (it is under its own
// path or under a numbered conflict name "stem (N).ext"), while nothing else
// appears. The scenario keeps what must survive in `expected_contents`.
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

// True when `actual` is `expected` or the same path with a conflict name for its last component:
// a conflict renames the item itself, never a folder above it.
inline bool is_path_or_conflict_name(const std::string& actual, const std::string& expected) {
  const auto a = detail::components(actual);
  const auto e = detail::components(expected);
  if (a.size() != e.size()) return false;
  for (std::size_t i = 0; i + 1 < a.size(); ++i)
    if (a[i] != e[i]) return false;
  return detail::is_name_or_numbered(a.back(), e.back());
}

// The local name the disk holds for a cloud name, by the rules alone (written apart from the
// product's own function, so that a fault there shows): units 1 to 31 and "*/:<>?\| become '-',
// so does a last '.' or ' ', and a reserved device name (aux, con, nul, prn; com and lpt with a
// digit) that ends the name or stands before a dot gets a '-' after it.
inline std::string local_name_of(const std::string& cloud_name) {
  std::string v = cloud_name;
  for (auto& c : v) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u >= 1 && u <= 31) || std::string("\"*/:<>?\\|").find(c) != std::string::npos) c = '-';
  }
  if (!v.empty() && (v.back() == '.' || v.back() == ' ')) v.back() = '-';
  if (v.size() < 3) return v;
  std::string key = v.substr(0, 3);
  for (auto& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  static const std::map<std::string, bool> reserved = {{"aux", false}, {"com", true}, {"con", false},
                                                       {"lpt", true}, {"nul", false}, {"prn", false}};
  const auto found = reserved.find(key);
  if (found == reserved.end()) return v;
  std::size_t i = 3;
  if (found->second) {
    i = v.size() > 3 && v[3] >= '0' && v[3] <= '9' ? 4 : 0;
  } else {
    while (i < v.size() && v[i] == ' ') ++i;
  }
  if (i != 0 && (i == v.size() || v[i] == '.')) {
    if (v[i - 1] == ' ')
      v[i] = '-';
    else
      v.insert(i, "-");
  }
  return v;
}

// A cloud path turned name by name into its local path.
inline std::string local_path_of(const std::string& cloud_path) {
  std::string out;
  for (const auto& part : detail::components(cloud_path)) out += (out.empty() ? "" : "/") + local_name_of(part);
  return out;
}

// What a tree holds for a cloud file the store has no body for: never the same as an empty file.
inline const std::string no_body_mark = "<no body>";

// The sync folder's tree without its data folder ".sync" and without what `keep_local` answers for.
inline tree local_tree(const boost::filesystem::path& root, const keep_local_test& keep_local = {}) {
  tree out;
  std::wstring top = detail::long_form(root);
  while (!top.empty() && top.back() == L'\\') top.pop_back();
  detail::list_folder(top, "", keep_local, out);
  return out;
}

// Folds ASCII letters, as the disk compares names.
inline std::string folded(std::string text) {
  for (auto& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The numbered alternative of a local name: "stem (N).ext" for a file, "name (N)" for a folder.
inline std::string numbered_local_name(const std::string& name, bool directory, int n) {
  const std::size_t dot = directory ? std::string::npos : name.rfind('.');
  const std::size_t stem = dot == std::string::npos || dot == 0 ? name.size() : dot;
  return name.substr(0, stem) + " (" + std::to_string(n) + ")" + name.substr(stem);
}

// The emulator's tree, each name turned into the local name the disk can hold. Cloud names of one
// folder apart only in letter case take local names as the disk's aliases do: the one that sorts
// first keeps its name, each other the first free numbered name ("stem (2).ext"). Two cloud items
// that land on the very same local name hold a text that names both, which no disk content equals.
inline tree cloud_tree_as_local(const cloud_tree_model& cloud) {
  tree out;
  const auto entries = cloud.all_entries();
  std::map<std::string, bool> directory;
  std::map<std::string, std::vector<std::string>> children;  // by parent cloud path, in path order
  for (const auto& e : entries) {
    if (e.path.empty()) continue;
    directory[e.path] = e.directory;
    const std::size_t slash = e.path.rfind('/');
    children[slash == std::string::npos ? std::string() : e.path.substr(0, slash)].push_back(e.path);
  }
  std::map<std::string, std::string> local_of;       // cloud path -> local path
  std::map<std::string, std::string> collapsed;      // local path -> the cloud paths that collapse there
  std::function<void(const std::string&, const std::string&)> map_folder = [&](const std::string& parent,
                                                                               const std::string& local_parent) {
    auto names = children[parent];
    std::sort(names.begin(), names.end());
    std::map<std::string, std::string> exact;   // local name -> first cloud path
    std::set<std::string> taken;                // folded local names
    std::vector<std::pair<std::string, std::string>> later;  // case variants, numbered after the rest
    for (const auto& path : names) {
      const std::string name = local_name_of(path.substr(parent.empty() ? 0 : parent.size() + 1));
      const auto [seen, fresh] = exact.emplace(name, path);
      if (!fresh) {
        collapsed[local_parent.empty() ? name : local_parent + "/" + name] =
            "<cloud names " + seen->second + " and " + path + " collapse onto one local name>";
        continue;
      }
      if (!taken.insert(folded(name)).second) {
        later.emplace_back(path, name);
        continue;
      }
      local_of[path] = local_parent.empty() ? name : local_parent + "/" + name;
    }
    for (const auto& [path, name] : later) {
      std::string candidate;
      for (int n = 2;; ++n) {
        candidate = numbered_local_name(name, directory[path], n);
        if (taken.insert(folded(candidate)).second) break;
      }
      local_of[path] = local_parent.empty() ? candidate : local_parent + "/" + candidate;
    }
    for (const auto& path : names)
      if (directory[path] && local_of.count(path)) map_folder(path, local_of[path]);
  };
  map_folder(std::string(), std::string());
  for (const auto& e : entries) {
    if (e.path.empty() || !local_of.count(e.path)) continue;
    const auto content = cloud.content(e.path);
    out[local_of[e.path]] = e.directory ? folder_mark : (content ? *content : no_body_mark);
  }
  for (const auto& [local, text] : collapsed) out[local] = text;
  return out;
}

// The emulator's tree under the cloud's own names.
inline tree cloud_tree(const cloud_tree_model& cloud) {
  tree out;
  for (const auto& e : cloud.all_entries()) {
    if (e.path.empty()) continue;
    const auto content = cloud.content(e.path);
    out[e.path] = e.directory ? folder_mark : (content ? *content : no_body_mark);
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
  // The synced `content` at `path` that the other side's edit may replace (the edit followed a move
  // onto it, unseen): it need not survive, and may stay as a copy.
  void may_be_replaced(const std::string& path, const std::string& content) {
    const auto at = files_.find(path);
    if (at == files_.end()) return;
    at->second.erase(std::remove(at->second.begin(), at->second.end(), content), at->second.end());
    if (at->second.empty()) files_.erase(at);
    optional_[path].insert(content);
  }
  // A content the engine may keep under a conflict name of `path` but need not.
  void may_keep(const std::string& path, const std::string& content) { optional_[path].insert(content); }
  // What is expected at `path` may as well be at `other` (an edit the other side moved away unseen:
  // it may follow the move or stay where it was written).
  void or_at(const std::string& path, const std::string& other) { or_at_[path] = other; }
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
  const std::map<std::string, std::string>& alternatives() const { return or_at_; }

  // What must be there when nothing went into conflict: the scenario's tree.
  tree as_tree() const {
    tree out;
    for (const auto& f : folders_) out[f] = folder_mark;
    for (const auto& [path, contents] : files_) out[path] = contents.empty() ? std::string() : contents.front();
    return out;
  }

  // The same expectations under the local names the disk holds.
  expected_contents as_local_names() const {
    expected_contents out;
    for (const auto& [path, contents] : files_) out.files_[local_path_of(path)] = contents;
    for (const auto& f : folders_) out.folders_.insert(local_path_of(f));
    for (const auto& [path, contents] : optional_) out.optional_[local_path_of(path)] = contents;
    for (const auto& [path, other] : or_at_) out.or_at_[local_path_of(path)] = local_path_of(other);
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
  std::map<std::string, std::string> or_at_;
};

// Check (2): every expected content is in `final_tree` once, under its path or, when both sides
// wrote it, a conflict name of it; every expected folder is there, and nothing else is: no second
// copy of a content, no numbered copy where no conflict was, no file whose content the user did
// not write there, no folder that holds nothing expected.
inline ::testing::AssertionResult nothing_lost(const tree& final_tree, const expected_contents& expected) {
  std::ostringstream faults;
  std::set<std::string> accounted;
  // Each content at its own path first, so that a numbered copy cannot stand in for it.
  std::vector<std::pair<std::string, std::string>> unplaced;
  for (const auto& [path, contents] : expected.files())
    for (const auto& content : contents) {
      const auto at = final_tree.find(path);
      if (at != final_tree.end() && at->second == content && !accounted.count(path))
        accounted.insert(path);
      else
        unplaced.emplace_back(path, content);
    }
  for (const auto& [path, content] : unplaced) {
    const auto other = expected.alternatives().find(path);
    const std::string* elsewhere = other == expected.alternatives().end() ? nullptr : &other->second;
    std::string placed;
    if (elsewhere && final_tree.count(*elsewhere) && final_tree.at(*elsewhere) == content && !accounted.count(*elsewhere))
      placed = *elsewhere;
    for (const auto& [actual, bytes] : final_tree)
      if (placed.empty() && bytes == content && !accounted.count(actual) &&
          (is_path_or_conflict_name(actual, path) || (elsewhere && is_path_or_conflict_name(actual, *elsewhere)))) {
        placed = actual;
        break;
      }
    if (placed.empty()) {
      faults << "  lost: " << path << " with " << described(content) << "\n";
      continue;
    }
    accounted.insert(placed);
    const auto optional = expected.optional().find(path);
    const bool conflict = expected.files().at(path).size() > 1 || elsewhere ||
                          (optional != expected.optional().end() && optional->second.count(content));
    if (!conflict && placed != path) faults << "  numbered copy without a conflict: " << placed << " for " << path << "\n";
  }
  for (const auto& path : expected.folders()) {
    bool found = false;
    // A folder may end at its alternative too (a folder above it renamed in a conflict).
    const auto other = expected.alternatives().find(path);
    for (const auto& [actual, bytes] : final_tree)
      if (bytes == folder_mark && (is_path_or_conflict_name(actual, path) ||
                                   (other != expected.alternatives().end() && actual == other->second))) {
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
    if (allowed) continue;
    bool copy = false;
    for (const auto& [path, contents] : expected.files())
      if (std::find(contents.begin(), contents.end(), bytes) != contents.end() && is_path_or_conflict_name(actual, path))
        copy = true;
    faults << (copy ? "  a second copy: " : "  appeared: ") << actual << " with " << described(bytes) << "\n";
  }
  if (faults.str().empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "not what the user wrote:\n" << faults.str() << "the tree:\n"
                                       << described(final_tree);
}

}  // namespace sarvel::test::scenario
