#pragma once
// A core log in a temporary folder, read back as the lines a user would see
// without their time stamps.
#include "core/logging/log_stream.hpp"
#include "tools/test_support/temp_folder.hpp"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace sarvel::test {

class test_log {
public:
  test_log() : stream_(0xA00000, 0, 10) {
    stream_.buffer().set_clock(&fixed_time);
    stream_.open(file());
  }

  core::logging::log_stream* stream() { return &stream_; }
  boost::filesystem::path file() const { return folder_ / L"core2.log"; }
  std::string text() const { return temp_folder::read_file(file()); }

  // Every line with its time stamp checked and removed.
  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    std::istringstream in(text());
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.compare(0, prefix().size(), prefix()) == 0)
        result.push_back(line.substr(prefix().size()));
      else
        result.push_back("<no time stamp> " + line);
    }
    return result;
  }
  // The lines that start with `start`.
  std::vector<std::string> lines_starting(const std::string& start) const {
    std::vector<std::string> result;
    for (const auto& line : lines())
      if (line.compare(0, start.size(), start) == 0) result.push_back(line);
    return result;
  }

private:
  static boost::posix_time::ptime fixed_time() {
    return boost::posix_time::ptime(boost::gregorian::date(2026, 3, 7), boost::posix_time::hours(14));
  }
  static const std::string& prefix() {
    static const std::string text = "60307-140000.000 ";
    return text;
  }

  temp_folder folder_;
  core::logging::log_stream stream_;
};

}  // namespace sarvel::test
