/*
 * Gives a cloud listing entry's media type, looked up by file extension, and its modification time
 * in local time. One process-wide table, guarded by one mutex, holds the types: it gets its
 * defaults during static initialisation and can later be replaced as a whole. Neither conversion
 * reports an error: an unknown type comes back as an empty string, an unusable time as
 * not-a-date-time.
 */
#include "core/util/listing_entry.hpp"

#include <boost/date_time/c_local_time_adjustor.hpp>
#include <exception>
#include <initializer_list>
#include <mutex>

namespace sarvel::core::detail {
namespace {

std::mutex& table_mutex() {
  static std::mutex m;
  return m;
}

// Returns the live table, so whoever reads or replaces it must hold table_mutex() for as long as
// the reference is used.
std::map<std::string, std::string>& media_types() {
  static std::map<std::string, std::string> table = default_media_type_table();
  return table;
}

// Filled before the entry point runs, so no listing ever sees an empty table.
[[maybe_unused]] const bool media_types_ready = (media_types(), true);

}  // namespace

std::map<std::string, std::string> default_media_type_table() {
  static const struct {
    const char* type;
    std::initializer_list<const char*> extensions;
  } groups[] = {
      {"archive", {"cab", "gz", "gzip", "tar"}},
      {"application", {"apk", "cgi", "gadget", "jar"}},
      {"audio", {"aud", "flac", "iff", "m3u", "m3u8", "m4a", "m4b", "m4r", "mp3", "ogg", "wav", "wma", "sc2", "amr", "aiff"}},
      {"book", {"ibooks", "mobi"}},
      {"development",
       {"htm", "php", "xhtml", "htaccess", "mso", "asm", "asp", "aspx", "c", "class", "cpp", "dtd", "h", "java"}},
      {"doc", {"doc", "docx", "dot", "dotx"}},
      {"executable", {"bat", "cmd", "com", "vb", "vbe", "vbs", "vbscript", "ws", "wsf"}},
      {"flash", {"flv", "swf"}},
      {"font", {"ttf", "fon"}},
      {"image", {"cur", "bmp", "dng", "ico", "gif", "jpg", "jpeg", "png", "pcx", "mng", "tif", "tiff", "xcf", "heic", "heif"}},
      {"ppt", {"ppt", "pptx"}},
      {"text", {"indd", "key", "pps", "ppsm", "ppsx", "xps"}},
      {"video", {"asf", "avi", "mov", "mp4", "mpeg", "mkv", "mpg", "vob", "wmv", "3gp"}},
      {"xls", {"xls", "xlsb", "xlsx", "xltm", "xltx"}},
      {"zip", {"zip", "zipx"}},
      // These types are named by the extension itself.
      {nullptr, {"7z", "ai", "cdr", "css", "csv", "djvu", "dll", "epub", "exe", "fb2", "html", "ini", "js", "odp",
                 "ods", "odt", "pdf", "pls", "psd", "rar", "rtf", "sketch", "srt", "txt", "vcf", "xml"}},
  };
  std::map<std::string, std::string> table;
  // A group without a type maps each extension to itself: "docx" gives "doc", but "pdf" gives
  // "pdf".
  for (const auto& group : groups)
    for (const char* extension : group.extensions) table[extension] = group.type ? group.type : extension;
  return table;
}

void set_media_type_table(std::map<std::string, std::string> table) {
  std::lock_guard<std::mutex> lock(table_mutex());
  // Keys must already be in lower case: the lookup lowers only the entry's extension, so a key
  // "PDF" would never be found.
  media_types() = std::move(table);
}

std::string media_type_of(const directory_contents_item& entry) {
  if (entry.type == 1) return {};
  // Only the part after the last dot counts: "a.tar.GZ" becomes "gz", hence "archive". A name
  // without a dot, or ending in one, gives an empty extension, which the default table lacks.
  const std::size_t dot = entry.name.rfind('.');
  std::string extension = dot == std::string::npos ? std::string() : entry.name.substr(dot + 1);
  // ASCII only: other letters are left as the service wrote them.
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::lock_guard<std::mutex> lock(table_mutex());
  const auto found = media_types().find(extension);
  // The result is copied before the lock is released, since a replacement of the table would
  // destroy the string found.
  return found == media_types().end() ? std::string() : found->second;
}

boost::posix_time::ptime local_modified(const directory_contents_item& entry) {
  if (entry.modified.is_special()) return boost::posix_time::ptime(boost::posix_time::not_a_date_time);
  try {
    // Refuses times before 1970 and times the C run time cannot convert.
    return boost::date_time::c_local_adjustor<boost::posix_time::ptime>::utc_to_local(entry.modified);
  } catch (const std::exception&) {
    return boost::posix_time::ptime(boost::posix_time::not_a_date_time);
  }
}

}  // namespace sarvel::core::detail
