#pragma once
// The ways of opening a local file: a program the user picked by its path, a
// program of the Windows file associations, and the ordered list of those
// that can open one file type, read from the registry. GUI thread only.
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace Uploader {

class ILocalFileHandler {
public:
  virtual ~ILocalFileHandler() = default;
  // True when the program or the shell took the request.
  virtual bool Invoke(const std::wstring& path) = 0;
};

}  // namespace Uploader

struct IconLocation {
  std::wstring path;  // an executable, icon library or image file; may be empty
  std::int32_t index = -1;
};

// A handler shown to the user.
class HandlerApp : public Uploader::ILocalFileHandler {
public:
  // Stored in the file-type settings; compared without case.
  virtual std::wstring GetId() const = 0;
  virtual std::wstring GetName() const = 0;
  virtual IconLocation GetIconLocation() const = 0;
  virtual bool IsRecommended() const = 0;
  virtual bool IsCustom() const = 0;
};

// A program chosen by its path; the path is not checked for existence.
class CustomHandlerApp : public HandlerApp {
public:
  static boost::shared_ptr<CustomHandlerApp> Create(const std::wstring& path);
  explicit CustomHandlerApp(const std::wstring& program) : path(program) {}

  bool Invoke(const std::wstring& file) override;
  std::wstring GetId() const override { return path; }
  std::wstring GetName() const override;
  IconLocation GetIconLocation() const override { return IconLocation{path, 0}; }
  bool IsRecommended() const override { return false; }
  bool IsCustom() const override { return true; }
  // "FileDescription" of the program's version resource; empty without one.
  std::wstring GetFileDescription() const;

  std::wstring path;
};

// A program known to the Windows file associations, by ProgID or executable name.
class ShellAssocHandler : public HandlerApp {
public:
  enum Kind : std::int32_t { ProgId = 0, Application = 1 };

  ShellAssocHandler(Kind kind_value, const std::wstring& key_value, const std::wstring& executable_value,
                    const std::wstring& name, bool recommended_value)
      : kind(kind_value), key(key_value), executable(executable_value), friendly_name(name),
        recommended(recommended_value) {}

  bool Invoke(const std::wstring& file) override;
  std::wstring GetId() const override { return key; }
  std::wstring GetName() const override { return friendly_name; }
  IconLocation GetIconLocation() const override;
  bool IsRecommended() const override { return recommended; }
  bool IsCustom() const override { return false; }

  std::int32_t kind;
  std::wstring key;
  std::wstring executable;  // as resolved when made; may be empty
  std::wstring friendly_name;
  bool recommended;
};

// The handlers of one file type in display order. Users may append entries
// after the build; `default_index` stays as the build set it.
class HandlerAppsList {
public:
  // `extension` with its dot, lower-cased by the caller. Never fails: an empty list is a result.
  static boost::shared_ptr<HandlerAppsList> Create(const std::wstring& extension, bool recommended_only);

  boost::shared_ptr<HandlerApp> GetAt(std::size_t index) const;
  // The first entry whose id equals `id` without case, else -1.
  std::int32_t FindById(const std::wstring& id) const;

  std::int32_t default_index = -1;
  std::vector<boost::shared_ptr<HandlerApp>> apps;
};

// The names the three sources give for one file type, each group sorted without case and
// without repeats: ProgIDs, recommended applications, other applications (empty when only
// the recommended are asked for). The handlers are made from them in this order.
struct HandlerNames {
  std::vector<std::wstring> progids;
  std::vector<std::wstring> applications;
  std::vector<std::wstring> others;
};
HandlerNames ReadHandlerNames(const std::wstring& extension, bool recommended_only);
