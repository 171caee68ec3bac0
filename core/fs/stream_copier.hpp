#pragma once
// Copies an input chain into an output chain in posted steps of at most
// 16384 bytes each and reports the end through one completion.
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/iostreams/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/weak_ptr.hpp>
#include <cstdint>
#include <ios>

namespace sarvel::core::detail {

class stream_copier {
public:
  static constexpr std::uint32_t step_size = 0x4000;

  struct task {
    task(boost::asio::io_context& io, std::uint64_t limit) : io_service(io), limit(limit) {}
    boost::asio::io_context& io_service;
    std::uint64_t limit;
    std::uint64_t copied = 0;
  };

  class copy_handler {
  public:
    virtual ~copy_handler() = default;
    virtual std::int64_t read(char* s, std::int64_t n) = 0;
    virtual std::int64_t write(const char* s, std::int64_t n) = 0;
    virtual void complete(const boost::system::error_code& error, std::uint64_t copied) = 0;
  };

  template <class Input, class Output, class Handler>
  class basic_copy_handler : public copy_handler {
  public:
    basic_copy_handler(Input& in, Output& out, Handler handler) : in_(in), out_(out), handler_(std::move(handler)) {}
    std::int64_t read(char* s, std::int64_t n) override {
      return static_cast<std::int64_t>(boost::iostreams::read(in_, s, static_cast<std::streamsize>(n)));
    }
    std::int64_t write(const char* s, std::int64_t n) override {
      return static_cast<std::int64_t>(boost::iostreams::write(out_, s, static_cast<std::streamsize>(n)));
    }
    void complete(const boost::system::error_code& error, std::uint64_t copied) override { handler_(error, copied); }

  private:
    Input& in_;
    Output& out_;
    Handler handler_;
  };

  explicit stream_copier(boost::asio::io_context& io) : io_(io) {}
  ~stream_copier();
  stream_copier(const stream_copier&) = delete;
  stream_copier& operator=(const stream_copier&) = delete;

  // Handler(error, bytes copied), called once. The chains must outlive it.
  template <class Input, class Output, class Handler>
  void copy(Input& in, Output& out, std::uint64_t limit, Handler handler) {
    boost::lock_guard<boost::mutex> lock(mutex_);
    task_ = boost::make_shared<task>(io_, limit);
    boost::shared_ptr<copy_handler> h =
        boost::make_shared<basic_copy_handler<Input, Output, Handler>>(in, out, std::move(handler));
    boost::weak_ptr<task> weak = task_;
    boost::asio::post(io_, [weak, h] { step(weak, h); });
  }

  static void step(const boost::weak_ptr<task>& weak_task, const boost::shared_ptr<copy_handler>& handler);

private:
  boost::asio::io_context& io_;
  boost::mutex mutex_;
  boost::shared_ptr<task> task_;
};

}  // namespace sarvel::core::detail
