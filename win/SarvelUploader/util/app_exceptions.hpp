#pragma once
// The application's exceptions: a formatted message in a buffer of their own,
// so that throwing allocates nothing.
#include <cstdarg>
#include <exception>

class BaseException : public std::exception {
public:
  BaseException();
  ~BaseException() override;
  const char* what() const noexcept override { return message_; }
  virtual const char* GetTypeName() const { return "BaseException"; }

protected:
  // printf-style; a message longer than the buffer is cut.
  void Format(const char* format, va_list arguments);

private:
  static constexpr unsigned message_limit = 4096;
  char message_[message_limit + 1];
};

class ZipArchiveException : public BaseException {
public:
  explicit ZipArchiveException(const char* format, ...) __attribute__((format(printf, 2, 3)));
  const char* GetTypeName() const override { return "ZipArchiveException"; }
};
