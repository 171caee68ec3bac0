#pragma once
// A progress filter as the HTTP client pushes it into a body chain, for the
// bytes of an upload's body and of a download's response alike.
#include "core/http/generic_request_info.hpp"

#include <boost/shared_ptr.hpp>

namespace sarvel::core::detail {

class progress_filter;

class progress_transfer_filter : public transfer_filter {
public:
  explicit progress_transfer_filter(const boost::shared_ptr<progress_filter>& filter) : filter_(filter) {}
  void push_into(boost::iostreams::filtering_istream& chain) override;
  void push_into(boost::iostreams::filtering_ostream& chain) override;

private:
  boost::shared_ptr<progress_filter> filter_;
};

}  // namespace sarvel::core::detail
