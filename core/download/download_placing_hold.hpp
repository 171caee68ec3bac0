#pragma once
// A test's hold on a download step's file calls on the pool: when set, the
// pool thread calls it just before them, so that a test can change things
// meanwhile.
#include <boost/function.hpp>

namespace sarvel::core::detail {

// The overwrite's renames.
extern boost::function<void()> placing_calls_hold;
// The start step's status reads.
extern boost::function<void()> start_calls_hold;
// The GET answer's calls on the partial file.
extern boost::function<void()> get_answer_calls_hold;
// The received body's size read.
extern boost::function<void()> received_calls_hold;

}  // namespace sarvel::core::detail
