#include "win/SarvelUploader/settings/legacy_settings.hpp"

#include "core/util/text.hpp"
#include "win/SarvelUploader/settings/settings_file.hpp"
#include "win/SarvelUploader/util/gui_log.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <boost/archive/binary_iarchive_impl.hpp>
#include <boost/archive/detail/archive_serializer_map.hpp>
#include <boost/archive/impl/archive_serializer_map.ipp>
#include <boost/archive/impl/basic_binary_iarchive.ipp>
#include <boost/archive/impl/basic_binary_iprimitive.ipp>
#include <boost/property_tree/xml_parser.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/utility.hpp>
#include <boost/serialization/vector.hpp>
#include <boost/serialization/version.hpp>

#include <shlobj.h>
#include <windows.h>

#include <sstream>
#include <stdexcept>

namespace LegacySettings {

// The archives come from a 32-bit program: sizes, counts and string lengths
// take 4 bytes there, where a 64-bit binary_iarchive reads 8. Counts and
// lengths are checked against the bytes left, so a damaged file costs no
// huge allocation.
class LegacyArchive
    : public boost::archive::binary_iarchive_impl<LegacyArchive, char, std::char_traits<char>> {
  using Base = boost::archive::binary_iarchive_impl<LegacyArchive, char, std::char_traits<char>>;
  friend class boost::archive::detail::interface_iarchive<LegacyArchive>;
  friend class boost::archive::basic_binary_iarchive<LegacyArchive>;
  friend class boost::archive::basic_binary_iprimitive<LegacyArchive, char, std::char_traits<char>>;
  friend class boost::archive::load_access;

public:
  explicit LegacyArchive(std::streambuf& buffer) : Base(buffer, 0) { init(0); }

protected:
  using boost::archive::basic_binary_iprimitive<LegacyArchive, char, std::char_traits<char>>::load;

  template <class T>
  void load_override(T& t) {
    Base::load_override(t);
  }
  void load_override(boost::serialization::collection_size_type& t) {
    const std::uint32_t count = LoadLength();
    // Every element takes at least one byte.
    if (count > Left()) throw std::runtime_error("a count beyond the end of the file");
    t = boost::serialization::collection_size_type(count);
  }

  void load(bool& t) {
    unsigned char byte = 0;
    load_binary(&byte, 1);
    t = byte != 0;
  }
  void load(std::string& s) {
    const std::uint32_t length = LoadLength();
    if (length > Left()) throw std::runtime_error("a string longer than the rest of the file");
    s.resize(length);
    if (length) load_binary(&s[0], length);
  }
  void load(std::wstring& s) {
    static_assert(sizeof(wchar_t) == 2, "the archives hold UTF-16 code units");
    const std::uint32_t length = LoadLength();
    if (length > Left() / 2) throw std::runtime_error("a string longer than the rest of the file");
    s.resize(length);
    if (length) load_binary(&s[0], length * 2u);
  }

private:
  std::uint32_t LoadLength() {
    std::uint32_t length = 0;
    load_binary(&length, sizeof(length));
    return length;
  }
  std::uint64_t Left() {
    const std::streamsize left = m_sb.in_avail();
    return left > 0 ? static_cast<std::uint64_t>(left) : 0;
  }
};

}  // namespace LegacySettings

BOOST_CLASS_VERSION(LegacySettings::UserInfo, 2)
BOOST_CLASS_VERSION(LegacySettings::UserInfo::FolderInfo, 1)
BOOST_CLASS_VERSION(LegacySettings::PhotostreamInfo, 1)
BOOST_CLASS_VERSION(LegacySettings::PhotostreamInfo::DeviceInfo, 1)
BOOST_CLASS_VERSION(LegacySettings::MenuSettings, 3)
BOOST_CLASS_VERSION(LegacySettings::MenuSettings::KeyboardShortcutInfo, 1)

namespace boost {
namespace archive {
template class detail::archive_serializer_map<LegacySettings::LegacyArchive>;
template class basic_binary_iprimitive<LegacySettings::LegacyArchive, char, std::char_traits<char>>;
template class basic_binary_iarchive<LegacySettings::LegacyArchive>;
template class binary_iarchive_impl<LegacySettings::LegacyArchive, char, std::char_traits<char>>;
}  // namespace archive

namespace serialization {

// Boost reads a newer class version without complaint; its fields would be
// taken for others.
template <class T>
void CheckVersion(unsigned stored, const char* name) {
  if (stored > version<T>::value)
    throw archive::archive_exception(archive::archive_exception::unsupported_class_version, name);
}

template <class Archive>
void serialize(Archive& ar, LegacySettings::UserInfo::FolderInfo& folder, const unsigned version) {
  CheckVersion<LegacySettings::UserInfo::FolderInfo>(version, "LegacySettings::UserInfo::FolderInfo");
  if (version == 0) {
    ar& folder.path;
    folder.url = sarvel::core::detail::wide_to_utf8(folder.path);
  } else {
    ar& folder.url;
    ar& folder.path;
  }
  ar& folder.synchronised;
}

template <class Archive>
void serialize(Archive& ar, LegacySettings::UserInfo& user, const unsigned version) {
  CheckVersion<LegacySettings::UserInfo>(version, "LegacySettings::UserInfo");
  ar& user.folders;
  ar& user.sync_folder;
  if (version >= 1) {
    ar& user.unused_flag1;
    ar& user.unused_flag2;
  }
  if (version >= 2) ar& user.unused_number;
}

template <class Archive>
void serialize(Archive& ar, LegacySettings::PhotostreamInfo::DeviceInfo& device, const unsigned version) {
  CheckVersion<LegacySettings::PhotostreamInfo::DeviceInfo>(version,
                                                            "LegacySettings::PhotostreamInfo::DeviceInfo");
  ar& device.enabled;
  if (version >= 1) ar& device.state;
  if (device.state == 0) device.state = device.enabled ? 4 : 8;
}

template <class Archive>
void serialize(Archive& ar, LegacySettings::PhotostreamInfo& info, const unsigned version) {
  CheckVersion<LegacySettings::PhotostreamInfo>(version, "LegacySettings::PhotostreamInfo");
  ar& info.devices;
  ar& info.import_enabled;
  if (version >= 1) {
    ar& info.experimental;
    ar& info.import_choice_changed;
  }
}

template <class Archive>
void serialize(Archive& ar, LegacySettings::MenuSettings::KeyboardShortcutInfo& shortcut, const unsigned version) {
  CheckVersion<LegacySettings::MenuSettings::KeyboardShortcutInfo>(
      version, "LegacySettings::MenuSettings::KeyboardShortcutInfo");
  ar& shortcut.unused_number;
  ar& shortcut.key_code;
  ar& shortcut.ctrl;
  ar& shortcut.alt;
  ar& shortcut.shift;
  ar& shortcut.win;
  ar& shortcut.unused_flag1;
  ar& shortcut.unused_flag2;
  ar& shortcut.id;
}

template <class Archive>
void serialize(Archive& ar, LegacySettings::MenuSettings& menu, const unsigned version) {
  CheckVersion<LegacySettings::MenuSettings>(version, "LegacySettings::MenuSettings");
  ar& menu.unused_number;
  ar& menu.desktop_snapshot;
  ar& menu.shortcuts;
  menu.window_snapshot = menu.desktop_snapshot;
  if (version >= 1) ar& menu.unused_flag1;
  if (version >= 2) ar& menu.hot_keys_disabled;
  if (version >= 3) {
    ar& menu.area_promo_marker;
    ar& menu.window_snapshot;
    ar& menu.unused_flag2;
  }
}

}  // namespace serialization
}  // namespace boost

namespace LegacySettings {

namespace {

// The whole file, within the size the settings files are held to.
std::string ReadWholeFile(const std::wstring& path, const char* open_error) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error(open_error);
  LARGE_INTEGER size{};
  std::string bytes;
  bool read = ::GetFileSizeEx(file, &size) && static_cast<unsigned long long>(size.QuadPart) <=
                                                  Settings::MaxSettingsFileSize;
  if (read && size.QuadPart > 0) {
    bytes.resize(static_cast<std::size_t>(size.QuadPart));
    DWORD done = 0;
    read = ::ReadFile(file, &bytes[0], static_cast<DWORD>(bytes.size()), &done, nullptr) && done == bytes.size();
  }
  ::CloseHandle(file);
  if (!read) throw std::runtime_error("couldn't read");
  return bytes;
}

template <class T>
bool LoadArchive(const std::wstring& path, T& object) {
  try {
    std::stringbuf buffer(ReadWholeFile(path, "couldn't open"), std::ios::in);
    LegacyArchive archive(buffer);
    archive >> object;
    return true;
  } catch (const std::exception& e) {
    Logging::WriteGuiLogLine("Failed to read file " + QuotedPath(path) + ": " + e.what());
  } catch (...) {
    Logging::WriteGuiLogLine("Failed to read file " + QuotedPath(path) + ": unknown error");
  }
  return false;
}

}  // namespace

std::wstring GetLegacySettingsFolder() {
  std::wstring folder = Util::GetKnownFolderPath(FOLDERID_LocalAppData, CSIDL_LOCAL_APPDATA, L"APPDATA");
  if (folder.empty()) return folder;
  if (folder.back() != L'\\') folder += L'\\';
  return folder + L"Quorin\\Sarvel";
}

void ReadConfigXml(const std::wstring& path, boost::property_tree::ptree& tree, const char* open_error) {
  const std::string text = ReadWholeFile(path, open_error);
  // The XML parser recurses once per level.
  if (Settings::XmlNestingDepth(text, Settings::MaxSettingsDepth) > Settings::MaxSettingsDepth)
    throw std::runtime_error("elements are nested deeper than 64 levels");
  std::istringstream stream(text);
  boost::property_tree::read_xml(stream, tree);
}

std::string QuotedPath(const std::wstring& path) {
  std::string quoted = "\"";
  for (const char c : sarvel::core::detail::wide_to_utf8(path)) {
    if (c == '"' || c == '&') quoted += '&';
    quoted += c;
  }
  return quoted + "\"";
}

bool LoadUserInfos(const std::wstring& path, std::map<std::wstring, UserInfo>& users) {
  return LoadArchive(path, users);
}

bool LoadPhotostreamInfos(const std::wstring& path, std::map<std::wstring, PhotostreamInfo>& infos) {
  return LoadArchive(path, infos);
}

bool LoadMenuSettings(const std::wstring& path, MenuSettings& settings) {
  settings = MenuSettings();
  return LoadArchive(path, settings);
}

}  // namespace LegacySettings
