#include "core/util/core_event.hpp"

#include <boost/make_shared.hpp>
#include <vector>

namespace sarvel::core::detail {

core_event::core_event(std::int32_t event_number) : event(event_number) {}

core_event::core_event(std::int32_t event_number, const detail::path& p) : event(event_number) {
  auto d = boost::make_shared<path_descriptor>();
  d->path = p;
  descriptor = d;
}

core_event::core_event(std::int32_t event_number, const detail::path& p, std::int32_t error)
    : event(event_number) {
  auto d = boost::make_shared<path_error_descriptor>();
  d->path = p;
  d->error = error;
  descriptor = d;
}

core_event::core_event(std::int32_t event_number, const detail::path& p, const std::string& path_text,
                       std::int32_t state)
    : event(event_number) {
  auto d = boost::make_shared<item_share_descriptor>();
  d->path = p;
  d->text = path_text;
  d->state = state;
  descriptor = d;
}

core_event::core_event(std::int32_t event_number, const std::string& folder, const std::string& folder_text,
                       std::int32_t share_event_type, const std::string& user, const detail::path& p,
                       const std::string& path_text, const std::string& target, const std::string& target_text)
    : event(event_number) {
  auto d = boost::make_shared<share_event_descriptor>();
  d->path = p;
  d->text = path_text;
  d->target = target;
  d->target_text = target_text;
  d->folder = folder;
  d->folder_text = folder_text;
  d->share_event_type = share_event_type;
  d->user = user;
  descriptor = d;
}

core_event::core_event(std::int32_t event_number, const std::string& special_text, std::int32_t special_kind)
    : event(event_number) {
  auto d = boost::make_shared<special_descriptor>();
  d->path = detail::path(special_text, 1);
  d->special_kind = special_kind;
  descriptor = d;
}

const core_event::share_event_descriptor& core_event::share() const {
  // Reading a share field of another event is a caller's fault; answer with
  // empty values instead of reading a foreign descriptor.
  static const share_event_descriptor empty;
  const auto* d = dynamic_cast<const share_event_descriptor*>(descriptor.get());
  return d ? *d : empty;
}

const detail::path& core_event::path() const { return share().path; }
const std::string& core_event::path_text() const { return share().text; }
const std::string& core_event::target() const { return share().target; }
const std::string& core_event::target_text() const { return share().target_text; }
const std::string& core_event::folder() const { return share().folder; }
const std::string& core_event::folder_text() const { return share().folder_text; }
std::int32_t core_event::share_event_type() const { return share().share_event_type; }
const std::string& core_event::user() const { return share().user; }

core_userinfo_event::core_userinfo_event(std::int32_t status)
    : descriptor(boost::make_shared<userinfo_descriptor>()) {
  descriptor->status = status;
}

core_userinfo_event::core_userinfo_event(const userinfo& info)
    : descriptor(boost::make_shared<userinfo_descriptor>()) {
  descriptor->info = info;
}

namespace {

// Rank of each error type; the table lists the types from the most to the
// least important, so a lower rank wins.
const std::vector<std::int32_t>& error_type_ranks() {
  static const std::vector<std::int32_t> ranks = [] {
    std::vector<std::int32_t> r(24, 0);
    const std::int32_t order[] = {10, 21, 11, 7, 8, 5, 3, 22, 19, 18, 17, 4, 6, 16, 2, 20, 1, 0};
    for (std::int32_t i = 0; i < 18; ++i) r[static_cast<std::size_t>(order[i])] = i;
    return r;
  }();
  return ranks;
}

}  // namespace

std::int32_t error_type_rank(std::int32_t type) {
  const auto& ranks = error_type_ranks();
  // Types outside the table have no rank of their own and count as the first.
  if (type < 0 || static_cast<std::size_t>(type) >= ranks.size()) return 0;
  return ranks[static_cast<std::size_t>(type)];
}

bool error_type_ranks_before(std::int32_t a, std::int32_t b) { return error_type_rank(a) < error_type_rank(b); }

core_share_event::core_share_event(std::int32_t kind_value, const detail::path& p, std::int32_t code_value)
    : code(code_value), kind(kind_value), path(p) {}

core_share_event::core_share_event(std::int32_t kind_value, const detail::path& p, const std::string& link)
    : kind(kind_value), path(p), public_url(link) {}

core_share_event::core_share_event(std::int32_t kind_value, const detail::path& p, std::int32_t query_code_value,
                                   const std::string& link)
    : query_code(query_code_value), kind(kind_value), path(p), public_url(link) {}

}  // namespace sarvel::core::detail
