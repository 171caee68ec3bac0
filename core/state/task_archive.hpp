#pragma once
// Archive form of the transfer task records: the task, its progress, its
// error and the error's REST result. The task and the progress carry their
// own save/load declarations; the two error types are archived from here.
#include "core/tasks/task2.hpp"
#include "core/util/errors.hpp"

#include <boost/serialization/split_free.hpp>
#include <boost/serialization/version.hpp>

namespace sarvel::core::detail {

template <class Archive>
void save(Archive& ar, const core2_error& error, unsigned int version);
template <class Archive>
void load(Archive& ar, core2_error& error, unsigned int version);
template <class Archive>
void save(Archive& ar, const rest_api_result& result, unsigned int version);
template <class Archive>
void load(Archive& ar, rest_api_result& result, unsigned int version);

template <class Archive>
void serialize(Archive& ar, core2_error& error, unsigned int version) {
  boost::serialization::split_free(ar, error, version);
}
template <class Archive>
void serialize(Archive& ar, rest_api_result& result, unsigned int version) {
  boost::serialization::split_free(ar, result, version);
}

}  // namespace sarvel::core::detail

BOOST_CLASS_VERSION(sarvel::core::detail::core2_error, 1)
BOOST_CLASS_VERSION(sarvel::core::detail::rest_api_result, 1)
