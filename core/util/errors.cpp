#include "core/util/errors.hpp"

#include <utf8proc.h>
#include <windows.h>

#include <boost/make_shared.hpp>

namespace sarvel::core::detail {
namespace {

const char* core2_text(int code) {
  struct entry {
    int code;
    const char* text;
  };
  static const entry texts[] = {
      {1, "Получен неизвестный ответ REST API."},
      {2, "Ошибка при работе с REST API."},
      {3, "Ошибка при работе с сервером."},
      {4, "Ошибка при работе с сервером. Пустой ответ."},
      {5, "В облаке есть папка с таким именем."},
      {6, "В облаке есть файл с таким именем."},
      {7, "В облаке есть файл с таким именем."},
      {8, "Неизвестный хэш или размер файла."},
      {9, "Отличается хэш файла."},
      {10, "Файл в облаке изменился."},
      {11, "Не получилось создать локальную папку."},
      {12, "Файл в облаке изменился во время редактирования."},
      {13, "Файл на компьютере изменился."},
      {14, "Ошибка доступа к файлу на компьютере."},
      {15, "Ошибка доступа к папке на компьютере."},
      {16, "Ошибка xml парсера."},
      {17, ""},
      {18, "Отличается размер файла на компьютере."},
      {19, "На компьютере по этому пути не файл."},
      {20, ""},
      {21, "Ошибка во время обработки файла на сервере"},
      {22, "Не получилось определить локальную папку."},
      {23, "Не получилось открыть файл."},
      {24, "Файл/папка с таким именем уже существует."},
  };
  for (const entry& e : texts) {
    if (e.code == code) return e.text;
  }
  return nullptr;
}

bool is_valid_utf8(const std::string& text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    utf8proc_int32_t cp;
    const utf8proc_ssize_t length =
        utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()) + pos,
                         static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
    if (length <= 0) return false;
    pos += static_cast<std::size_t>(length);
  }
  return true;
}

// System messages come in the ANSI code page.
std::string ansi_to_utf8(const std::string& text) {
  if (text.empty()) return {};
  const int wide_length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (wide_length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0], wide_length);
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_length, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_length, &out[0], length, nullptr, nullptr);
  return out;
}

bool is_user_language_russian(const std::string& language) { return language == "ru" || language == "uk"; }

// Statuses named in the result text; the others read as unknown.
const char* status_name_in_result(std::int32_t status) {
  switch (status) {
    case action_status::network_error: return "network_error";
    case action_status::bad_http_status: return "bad_http_status";
    case action_status::failed_to_parse: return "failed_to_parse";
    case action_status::fs_error: return "fs_error";
    case action_status::not_enough_space: return "not_enough_space";
    default: return "unknown_error";
  }
}

}  // namespace

const char* core2_error_category::name() const noexcept { return "core_event::error_type"; }

std::string core2_error_category::message(int code) const {
  if (const char* text = core2_text(code)) return text;
  return "core2 error #" + std::to_string(code);
}

const char* core_error_category::name() const noexcept { return "core_event::error_type"; }

std::string core_error_category::message(int code) const {
  return "core_event::error_type error #" + std::to_string(code);
}

const boost::system::error_category& get_core2_error_category() {
  static const core2_error_category category;
  return category;
}

const boost::system::error_category& get_core_error_category() {
  static const core_error_category category;
  return category;
}

boost::system::error_code make_core2_error_code(int code) {
  return boost::system::error_code(code, get_core2_error_category());
}

boost::system::error_code make_core_error_code(int code) {
  return boost::system::error_code(code, get_core_error_category());
}

std::string action_status_to_string(std::int32_t status) {
  switch (status) {
    case action_status::success: return "success";
    case action_status::network_error: return "network_error";
    case action_status::bad_http_status: return "bad_http_status";
    case action_status::failed_to_parse: return "failed_to_parse";
    case action_status::fs_error: return "fs_error";
    case action_status::conflict: return "conflict";
    case action_status::not_enough_space: return "not_enough_space";
    case action_status::default_value: return "default_value";
    default: return "code=" + std::to_string(status);
  }
}

boost::shared_ptr<core2_error> rest_api_result::to_error() const {
  return boost::make_shared<core2_error>(std::string(), *this);
}

bool is_retryable_status(std::int32_t status) {
  switch (status) {
    case action_status::success:
    case action_status::network_error:
    case action_status::fs_error:
    case action_status::conflict:
    case action_status::not_enough_space:
      return false;
    default:
      return true;
  }
}

bool rest_api_result::is_retryable() const {
  if (status == action_status::bad_http_status)
    return !(http_status == 401 || http_status == 403 || http_status == 416 || http_status == 507);
  return is_retryable_status(status);
}

boost::shared_ptr<action_base_result> rest_api_result::clone() const {
  return boost::make_shared<rest_api_result>(*this);
}

std::string rest_api_result::to_string() const {
  std::string s = action_status_to_string(status);
  if (http_status != 0) s += "; status=" + std::to_string(http_status);
  return s;
}

core2_error::core2_error(std::string method_text, const boost::system::error_code& error_code)
    : code(error_code), method(std::move(method_text)) {}

core2_error::core2_error(std::string method_text, const boost::system::error_code& error_code,
                         std::int32_t http_status_value, std::string text_value, std::string details_value)
    : code(error_code), http_status(http_status_value), text(std::move(text_value)),
      details(std::move(details_value)), method(std::move(method_text)) {}

core2_error::core2_error(std::string method_text, const rest_api_result& rest_result)
    : result(boost::make_shared<rest_api_result>(rest_result)), method(std::move(method_text)) {}

core2_error::core2_error(std::string method_text, std::int32_t status_value)
    : method(std::move(method_text)), status(status_value) {}

bool core2_error::failed() const {
  return code || result || (http_status != 0 && (http_status < 200 || http_status > 299)) || status != 0;
}

bool core2_error::is(int n) const { return code.category() == get_core2_error_category() && code.value() == n; }

bool core2_error::is_not_enough_space() const {
  const bool disk_low = code.category() == get_core_error_category() && code.value() == 7;
  // An answer's result carries the status itself; the error made from it has none of its own.
  const bool answer_full = result && result->status == action_status::not_enough_space;
  return disk_low || is(25) || status == action_status::not_enough_space || answer_full;
}

bool core2_error::is_quota_exhausted() const {
  return result && result->error == "DiskOwnerStorageQuotaExhaustedError";
}

bool core2_error::is_cloud_file_exists() const {
  return is(7) || is(25) || status == action_status::not_enough_space;
}

std::int32_t core2_error::get_http_status() const {
  if (result && result->http_status != 0) return result->http_status;
  return http_status;
}

bool core2_error::is_retryable() const {
  if (is_not_enough_space() || is_quota_exhausted()) return false;
  if (code) {
    if (code.category() == get_core2_error_category()) {
      switch (code.value()) {
        case 5: case 6: case 7: case 10: case 11: case 12: case 13:
        case 14: case 15: case 17: case 19: case 20: case 24:
          return false;
        default:
          break;
      }
    }
    return true;
  }
  return result ? result->is_retryable() : true;
}

std::string core2_error::code_message() const {
  std::string message = code.message();
  if (!is_valid_utf8(message)) message = ansi_to_utf8(message);
  return message;
}

std::string core2_error::result_to_string(const std::string& language) const {
  std::string s;
  if (result) {
    switch (result->status) {
      case action_status::success: s = "success"; break;
      case action_status::network_error: s = "network_error"; break;
      case action_status::bad_http_status: s = "http (" + std::to_string(result->http_status) + ")"; break;
      case action_status::failed_to_parse: s = "failed_to_parse"; break;
      default: s = "unknown_error"; break;
    }
    if (!result->error.empty()) {
      s += ", " + result->error + ": ";
      s += is_user_language_russian(language) ? result->message : result->description;
    }
  }
  if (code) {
    if (!s.empty()) s += ", ";
    s += code_message() + " (" + std::to_string(code.value()) + ")";
  }
  if (http_status != 0) s += " http " + std::to_string(http_status);
  if (s.empty() && status != 0) s = status_name_in_result(status);
  if (s.empty()) s = "Unknown error";
  return s;
}

std::string core2_error::user_message(const std::string& language) const {
  std::string s;
  if (result) s = is_user_language_russian(language) ? result->message : result->description;
  if (code) {
    const std::string message = code_message();
    if (!message.empty()) {
      if (!s.empty()) s += ", ";
      s += message + " (" + std::to_string(code.value()) + ")";
    }
  }
  return s;
}

std::string core2_error::to_string() const {
  std::string s = "\"" + result_to_string("ru") + "\", ";
  if (!details.empty()) s += details + ", ";
  if (!method.empty()) s += "method: " + method;
  return s;
}

}  // namespace sarvel::core::detail
