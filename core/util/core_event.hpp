#pragma once
// The record in which the core's services report a happening, the user-info
// sibling record, the error-type ranking and the result of publish requests.
#include "core/util/text.hpp"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <array>
#include <cstdint>
#include <list>
#include <map>
#include <string>

namespace sarvel::core::detail {

namespace core_event_descriptor {
class descriptor_base {
public:
  virtual ~descriptor_base() = default;
};
}  // namespace core_event_descriptor

class core_event {
public:
  class path_descriptor : public core_event_descriptor::descriptor_base {
  public:
    detail::path path;
    std::string text;
  };

  class path_pair_descriptor : public path_descriptor {
  public:
    std::string target;
    std::string target_text;
  };

  class path_error_descriptor : public path_descriptor {
  public:
    std::int32_t error = 0;  // an error type of core_error_category
  };

  class item_share_descriptor : public path_descriptor {
  public:
    std::int32_t state = 0;
  };

  class share_event_descriptor : public path_pair_descriptor {
  public:
    std::string folder;
    std::string folder_text;
    std::int32_t share_event_type = 0;
    std::string user;
  };

  class special_descriptor : public path_descriptor {
  public:
    std::int32_t special_kind = 0;
  };

  explicit core_event(std::int32_t event);
  core_event(std::int32_t event, const detail::path& p);
  core_event(std::int32_t event, const detail::path& p, std::int32_t error);
  core_event(std::int32_t event, const detail::path& p, const std::string& text, std::int32_t state);
  core_event(std::int32_t event, const std::string& folder, const std::string& folder_text,
             std::int32_t share_event_type, const std::string& user, const detail::path& p,
             const std::string& text, const std::string& target, const std::string& target_text);
  // The special folder's path is the text with kind 1 (a directory).
  core_event(std::int32_t event, const std::string& text, std::int32_t special_kind);
  core_event(const core_event&) = default;
  core_event& operator=(const core_event&) = default;

  // Readers of a share event; valid only for event 19.
  const detail::path& path() const;
  const std::string& path_text() const;
  const std::string& target() const;
  const std::string& target_text() const;
  const std::string& folder() const;
  const std::string& folder_text() const;
  std::int32_t share_event_type() const;
  const std::string& user() const;

  boost::shared_ptr<core_event_descriptor::descriptor_base> descriptor;
  std::string text;
  std::int32_t number = 0;
  std::uint8_t flag = 0;
  std::int32_t event = 0;

private:
  const share_event_descriptor& share() const;
};

using core_event_list = std::list<core_event>;

class core_userinfo_event {
public:
  struct userinfo {
    std::array<std::string, 7> texts;
    std::int32_t value = 0;
    std::map<std::string, std::string> values;

    // "disabled" and "banned" are the states the core acts on.
    const std::string& account_state() const { return texts[5]; }
  };

  class userinfo_descriptor : public core_event_descriptor::descriptor_base {
  public:
    std::int32_t status = 0;
    userinfo info;
  };

  explicit core_userinfo_event(std::int32_t status);
  explicit core_userinfo_event(const userinfo& info);

  boost::shared_ptr<userinfo_descriptor> descriptor;
  std::int32_t value = 0;
};

// True when error type a ranks before error type b (10 first, 0 last).
bool error_type_ranks_before(std::int32_t a, std::int32_t b);
// The rank of an error type: lower ranks first; types outside the table rank 0.
std::int32_t error_type_rank(std::int32_t type);

// The outcome of a publish request or a public link query.
struct core_share_event {
  core_share_event(std::int32_t kind, const detail::path& p, std::int32_t code);
  core_share_event(std::int32_t kind, const detail::path& p, const std::string& public_url);
  core_share_event(std::int32_t kind, const detail::path& p, std::int32_t query_code, const std::string& public_url);

  std::int32_t code = -1;        // kind 0: why publishing failed
  std::int32_t query_code = -1;  // kind 3: 0 public, 1 private, 2 not found, 3 refused, 4 no answer
  std::int32_t kind = 0;         // 0 failed or refused, 1 published, 3 query answered
  detail::path path;
  std::string public_url;
};

// The facade's name for the same record.
using share_result = core_share_event;

// One receiver of share outcomes, and the receivers of one share or query task.
using share_callback = boost::shared_ptr<boost::function<void(const std::list<core_share_event>&)>>;
using share_callback_list = boost::shared_ptr<std::list<share_callback>>;

}  // namespace sarvel::core::detail
