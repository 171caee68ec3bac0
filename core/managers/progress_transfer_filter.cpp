#include "core/managers/progress_transfer_filter.hpp"

#include "core/digest/progress_filter.hpp"

#include <boost/iostreams/filtering_stream.hpp>

namespace sarvel::core::detail {

void progress_transfer_filter::push_into(boost::iostreams::filtering_istream& chain) { chain.push(*filter_); }
void progress_transfer_filter::push_into(boost::iostreams::filtering_ostream& chain) { chain.push(*filter_); }

}  // namespace sarvel::core::detail
