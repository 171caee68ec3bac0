#include "core/fs/range_sink.hpp"

#include <boost/lexical_cast.hpp>
#include <boost/thread/locks.hpp>
#include <algorithm>
#include <cstring>
#include <locale>

namespace sarvel::core::detail {

namespace {

bool starts_with_nocase(const std::string& text, std::size_t at, const char* word) {
  const std::size_t n = std::strlen(word);
  if (text.size() < at + n) return false;
  const std::locale locale;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::tolower(text[at + i], locale) != std::tolower(word[i], locale)) return false;
  }
  return true;
}

}  // namespace

range_sink::range_sink(const boost::filesystem::path& file, boost::asio::io_context& io, std::ostream& log,
                       std::uint64_t expected_size)
    : task_(boost::make_shared<task_type>()), log_(&log) {
  task_->expected_size = expected_size;
  task_->writer = boost::make_shared<file_writer>(io, file, buffer_size);
}

range_sink::range_sink(const range_sink& other) : task_(other.task_), log_(other.log_) {}

range_sink& range_sink::operator=(const range_sink& other) {
  if (this != &other) {
    boost::lock_guard<boost::mutex> lock(mutex_);
    buffers_.clear();
    task_ = other.task_;
    log_ = other.log_;
  }
  return *this;
}

range_sink::~range_sink() = default;

void range_sink::record_parts(const boost::shared_ptr<std::vector<std::pair<std::uint64_t, std::uint64_t>>>& parts) {
  boost::lock_guard<boost::mutex> lock(mutex_);
  if (task_) task_->parts_taken = parts;
}

// Waits for the oldest buffer; false when its write failed (it stays queued).
bool range_sink::wait_first() {
  boost::shared_ptr<buffer_type> first = buffers_.front();
  if (!first->done) file_sink::submit(*task_, first, task_);
  first->done->wait();
  if (first->error) {
    failed_ = true;
    return false;
  }
  buffers_.pop_front();
  return true;
}

std::streamsize range_sink::write(const char* s, std::streamsize n) {
  if (n <= 0) {
    close();
    return 0;
  }
  boost::lock_guard<boost::mutex> lock(mutex_);
  if (!task_) return 0;
  task_type& task = *task_;
  if (task.refused) return 0;
  if (failed_) return 0;
  std::streamsize taken = 0;
  while (n > 0) {
    if (task.header_line) {
      task.header_line->push_back(*s);
      ++taken;
      ++s;
      --n;
      std::string& line = *task.header_line;
      if (line.size() > 1 && line[line.size() - 2] == '\r' && line.back() == '\n') {
        line.resize(line.size() - 2);
        process_line(task, line);
        if (task.refused) return taken;
      } else if (line.size() > max_header_line) {
        task.refused = boost::asio::error::invalid_argument;
        return taken;
      }
      continue;
    }
    if (buffers_.empty()) buffers_.push_back(boost::make_shared<buffer_type>());
    boost::shared_ptr<buffer_type> b = buffers_.back();
    const std::uint32_t k = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::min<std::uint64_t>(buffer_size - b->used, static_cast<std::uint64_t>(n)),
                                task.remaining));
    if (k > 0) {
      std::memcpy(b->data.data() + b->used, s, k);
      b->used += k;
      taken += k;
      task.remaining -= k;
      s += k;
      n -= k;
      if (task.remaining == 0) {
        if (task.parts_taken) task.parts_taken->emplace_back(task.part_first, task.part_last);
        task.header_line.reset(new std::string);
      } else if (b->used < buffer_size) {
        break;
      }
    }
    if (buffers_.size() > 1 && !wait_first()) return taken;
    file_sink::submit(task, b, task_);
    buffers_.push_back(boost::make_shared<buffer_type>());
  }
  return taken;
}

void range_sink::process_line(task_type& task, const std::string& line) {
  if (line.empty()) {
    if (task.remaining > 0) task.header_line.reset();
    return;
  }
  if (line.compare(0, 2, "--") != 0) parse_content_range(task, line);
  if (task.header_line) task.header_line->clear();
}

void range_sink::parse_content_range(task_type& task, const std::string& line) {
  static const char separators[] = " -/";
  if (!starts_with_nocase(line, 0, "content-range:")) return;
  std::size_t pos = line.find_first_not_of(' ', 14);
  if (pos == std::string::npos || !starts_with_nocase(line, pos, "bytes")) return;
  pos = line.find_first_not_of(' ', pos + 5);
  if (pos == std::string::npos) return;
  const std::size_t first_end = line.find_first_of(separators, pos);
  if (first_end == std::string::npos) return;
  const std::size_t last_begin = line.find_first_not_of(separators, first_end);
  if (last_begin == std::string::npos) return;
  const std::size_t last_end = line.find_first_of(separators, last_begin);
  if (last_end == std::string::npos) return;
  if (line.find_first_not_of(separators, last_end) == std::string::npos) return;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  try {
    first = boost::lexical_cast<std::uint64_t>(line.substr(pos, first_end - pos));
    last = boost::lexical_cast<std::uint64_t>(line.substr(last_begin, last_end - last_begin));
  } catch (const boost::bad_lexical_cast&) {
    return;
  }
  // A range that is reversed or reaches past the file would write where no
  // content of this file belongs.
  if (last < first || (task.expected_size != unknown_size && last >= task.expected_size)) {
    task.refused = boost::asio::error::invalid_argument;
    return;
  }
  task.next_offset = first;
  task.remaining = last - first + 1;
  task.part_first = first;
  task.part_last = last;
  if (log_) *log_ << "RANGE " << first << " - " << last << std::endl;
}

void range_sink::close() {
  boost::lock_guard<boost::mutex> lock(mutex_);
  if (!task_) return;
  if (buffers_.empty()) buffers_.push_back(boost::make_shared<buffer_type>());
  while (!buffers_.empty()) {
    if (!wait_first()) break;
  }
  task_->writer->close();
}

}  // namespace sarvel::core::detail
