#pragma once
// In-memory byte devices and the writer/reader on top of them. A short write
// or read takes back everything that went through the writer or reader, so a
// half-written or half-read record leaves its container as it was.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace sarvel::core::detail {

class byte_output_buffer {
public:
  // Stores up to length bytes; returns how many were stored.
  virtual std::size_t write(const char* data, std::size_t length) = 0;
  // Takes back the last n stored bytes.
  virtual void shrink(std::size_t n) = 0;

protected:
  ~byte_output_buffer() = default;
};

class byte_input_buffer {
public:
  // Copies up to size bytes into data; returns how many were copied.
  virtual std::size_t read(char* data, std::size_t size) = 0;
  // Steps the read position back by n bytes.
  virtual void unread(std::size_t n) = 0;

protected:
  ~byte_input_buffer() = default;
};

class byte_output {
public:
  explicit byte_output(byte_output_buffer* buffer) : buffer_(buffer) {}

  std::size_t write(const char* data, std::size_t length);
  bool failed() const { return failed_; }
  std::uint32_t total() const { return total_; }

private:
  byte_output_buffer* buffer_;
  std::uint32_t total_ = 0;
  bool failed_ = false;
};

class byte_input {
public:
  explicit byte_input(byte_input_buffer* buffer) : buffer_(buffer) {}

  std::size_t read(char* data, std::size_t length);
  bool failed() const { return failed_; }
  std::uint32_t total() const { return total_; }

private:
  byte_input_buffer* buffer_;
  std::uint32_t total_ = 0;
  bool failed_ = false;
};

template <class Container>
class byte_output_vector;

// Appends to a vector of char.
template <>
class byte_output_vector<std::vector<char>> : public byte_output {
public:
  class buffer : public byte_output_buffer {
  public:
    explicit buffer(std::vector<char>& target)
        : target_(target), count_(static_cast<std::uint32_t>(target.size())) {}
    std::size_t write(const char* data, std::size_t length) override;
    void shrink(std::size_t n) override;
    std::uint32_t count() const { return count_; }

  private:
    std::vector<char>& target_;
    std::uint32_t count_;
  };

  explicit byte_output_vector(std::vector<char>& target) : byte_output(&buffer_), buffer_(target) {}
  byte_output_vector(const byte_output_vector&) = delete;
  byte_output_vector& operator=(const byte_output_vector&) = delete;

  const buffer& device() const { return buffer_; }

private:
  buffer buffer_;
};

template <class Container>
class byte_input_vector;

// Reads from a deque of char; what was read is erased from the deque when the
// device goes away.
template <>
class byte_input_vector<std::deque<char>> : public byte_input {
public:
  class buffer : public byte_input_buffer {
  public:
    buffer(std::deque<char>& source, std::size_t start) : source_(source), start_(start), position_(start) {}
    ~buffer();
    buffer(const buffer&) = delete;
    buffer& operator=(const buffer&) = delete;
    std::size_t read(char* data, std::size_t size) override;
    void unread(std::size_t n) override;
    std::size_t position() const { return position_; }

  private:
    std::deque<char>& source_;
    std::size_t start_;
    std::size_t position_;
  };

  explicit byte_input_vector(std::deque<char>& source, std::size_t start = 0)
      : byte_input(&buffer_), buffer_(source, start) {}
  byte_input_vector(const byte_input_vector&) = delete;
  byte_input_vector& operator=(const byte_input_vector&) = delete;

  const buffer& device() const { return buffer_; }

private:
  buffer buffer_;
};

// Packed kind word of file records and index items:
// bits 0-2 kind, bits 3-24 flags 0..21, bits 25-31 kept as they are.
class item_kind_word {
public:
  static constexpr std::uint32_t kind_none = 0;
  static constexpr std::uint32_t kind_file = 1;
  static constexpr std::uint32_t kind_directory = 2;
  static constexpr std::uint32_t kind_link = 3;
  static constexpr unsigned flag_count = 22;

  item_kind_word() = default;
  // A word as stored in a record, top bits included.
  explicit item_kind_word(std::uint32_t word) : word_(word) {}
  item_kind_word(const item_kind_word&) = default;
  item_kind_word& operator=(const item_kind_word& other);

  // The kind a file record gets from the item's Windows attributes.
  static item_kind_word from_attributes(std::uint32_t attributes);

  void assign(std::uint32_t kind, std::uint32_t flags);
  void copy(const item_kind_word& other);

  std::uint32_t kind() const { return word_ & 7u; }
  std::uint32_t flags() const { return (word_ >> 3) & 0x3FFFFFu; }
  std::uint32_t word() const { return word_; }

  bool flag(unsigned i) const;
  // Returns the previous value of the flag.
  bool set_flag(unsigned i, bool value);
  void set_flags(std::uint32_t flags);

  bool same_kind(const item_kind_word& other) const;
  bool same_basic_kind(const item_kind_word& other) const;

private:
  std::uint32_t word_ = 0;
};

}  // namespace sarvel::core::detail
