#pragma once
// The common configuration after one DataSync cycle, as the facade hands it
// to the managers that read it.
#include "core/state/common_db.hpp"

#include <boost/asio/io_service.hpp>
#include <boost/shared_ptr.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <ostream>

namespace sarvel::core::detail::transfer_test {

inline boost::shared_ptr<common_db> loaded_configuration(const boost::shared_ptr<rest_api_stub>& stub,
                                                         boost::asio::io_service& io, std::ostream& log) {
  auto db = common_db::create(stub, io, log);
  auto cycled = std::make_shared<std::promise<void>>();
  const auto id = db->add_listener([cycled](const boost::shared_ptr<common_db>&) {
    try {
      cycled->set_value();
    } catch (const std::future_error&) {
      // Later cycles of the same listener.
    }
  });
  db->refresh();
  EXPECT_EQ(std::future_status::ready, cycled->get_future().wait_for(std::chrono::seconds(20)))
      << "no DataSync cycle";
  db->remove_listener(id);
  return db;
}

}  // namespace sarvel::core::detail::transfer_test
