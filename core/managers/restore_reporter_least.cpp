// Least shape of the restore reporter.
#include "core/managers/restore_reporter.hpp"

namespace sarvel::core::detail {

reporter_impl::reporter_impl(const boost::shared_ptr<rest_api_stub>& stub, sarvel::core::logging::log_stream& log)
    : stub_(stub), log_(log) {}

void reporter_impl::report(const values&) {}

}  // namespace sarvel::core::detail
