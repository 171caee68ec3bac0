#pragma once
// The directory watcher as an I/O object: a caller owns a basic_dir_monitor,
// one service per I/O service keeps the list of live monitors. One request
// gives exactly one handler call with one batch; the next request is the
// caller's business. Dropping the monitor closes its directory handle.
#include "core/monitor/dir_monitor_event.hpp"
#include "core/monitor/win_iocp_dir_monitor_service.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/filesystem/path.hpp>
#include <utility>

namespace sarvel::core::detail {

template <class Impl>
class basic_dir_monitor_service : public boost::asio::io_context::service {
public:
  static boost::asio::io_context::id id;
  using implementation_type = typename Impl::implementation_type;

  explicit basic_dir_monitor_service(boost::asio::io_context& io)
      : boost::asio::io_context::service(io), impl_(io) {}

  void construct(implementation_type& impl) { impl_.construct(impl); }
  void destroy(implementation_type& impl) { impl_.destroy(impl); }
  void set_recursive(implementation_type& impl, bool recursive) { impl_.set_recursive(impl, recursive); }
  bool recursive(const implementation_type& impl) const { return impl_.recursive(impl); }

  template <class Handler>
  void async_monitor(implementation_type& impl, const boost::filesystem::path& directory, Handler&& handler) {
    impl_.async_monitor(impl, directory, typename Impl::handler_type(std::forward<Handler>(handler)));
  }

private:
  void shutdown() override { impl_.shutdown(); }

  Impl impl_;
};

template <class Impl>
boost::asio::io_context::id basic_dir_monitor_service<Impl>::id;

template <class Service>
class basic_dir_monitor {
public:
  using service_type = Service;
  using implementation_type = typename Service::implementation_type;

  // A non-recursive monitor reports only the direct children of its directory.
  basic_dir_monitor(boost::asio::io_context& io, bool recursive) : service_(boost::asio::use_service<Service>(io)) {
    service_.construct(impl_);
    service_.set_recursive(impl_, recursive);
  }
  ~basic_dir_monitor() { service_.destroy(impl_); }
  basic_dir_monitor(const basic_dir_monitor&) = delete;
  basic_dir_monitor& operator=(const basic_dir_monitor&) = delete;

  // Returns at once; the handler runs later, exactly once, on a thread that
  // runs the I/O service. A request for another directory than the previous
  // one closes the previous handle first.
  template <class Handler>
  void async_monitor(const boost::filesystem::path& directory, Handler&& handler) {
    service_.async_monitor(impl_, directory, std::forward<Handler>(handler));
  }

  boost::asio::io_context& get_io_context() { return service_.get_io_context(); }
  bool recursive() const { return service_.recursive(impl_); }

private:
  Service& service_;
  implementation_type impl_;
};

using dir_monitor = basic_dir_monitor<basic_dir_monitor_service<win::win_iocp_dir_monitor_service>>;

}  // namespace sarvel::core::detail
