/*
 * Builds printf-style exception text in a fixed buffer that stays terminated.
 */
#include "win/SarvelUploader/util/app_exceptions.hpp"

#include <cstdio>

BaseException::BaseException() { message_[0] = '\0'; }

BaseException::~BaseException() = default;

void BaseException::Format(const char* format, va_list arguments) {
  // A negative result means that formatting failed and leaves the text empty.
  if (std::vsnprintf(message_, sizeof message_, format, arguments) < 0) message_[0] = '\0';
  message_[message_limit] = '\0';
}

ZipArchiveException::ZipArchiveException(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  Format(format, arguments);
  va_end(arguments);
}
