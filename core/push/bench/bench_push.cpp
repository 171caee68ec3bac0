// bench_push: the emulator sends 200,000 one-item "diff" frames as fast as it
// can over TLS on 127.0.0.1. Measured: messages per second through one
// disk_pusher_impl and its dispatcher into a consumer that visits every
// event; beside it, in the same run, a bare websocketpp client that parses
// each frame the same way (both JSON levels with PropertyTree into plain
// records) without dispatcher, handlers or posting, and the raw frame rate
// of a bare client that only counts frames.
// Then the latency from a change in the emulator to the equal file on disk
// through the whole facade and engine, p50 and p95 over 20 changes, beside
// the same index request and download started directly by the bench.
#include "core/engine/bench/bench_facade_run.hpp"
#include "core/engine/core_impl.hpp"
#include "core/http/http_client.hpp"
#include "core/push/disk_pusher.hpp"
#include "core/push/push_event.hpp"
#include "core/tasks/thread_pool.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/push_endpoint.hpp"

#include <boost/make_shared.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <openssl/ssl.h>
#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_client.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace sarvel::websock {
namespace {

namespace pt = boost::property_tree;
using sarvel::core::detail::http_client;
using clock_type = std::chrono::steady_clock;
typedef websocketpp::client<websocketpp::config::asio_tls_client> ws_client;
typedef websocketpp::lib::shared_ptr<boost::asio::ssl::context> tls_context_ptr;

// SARVEL_BENCH_PUSH_FRAMES scales it down.
std::size_t bench_frames = 200000;
constexpr double bench_goal_share = 0.85;
// Far beyond any run; a stuck run reports itself instead of hanging.
constexpr auto bench_deadline = std::chrono::minutes(10);

// Counts what arrives and lets the sender's side wait for a number.
class arrival_count {
public:
  void add(std::size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    count_ += n;
    if (count_ >= wanted_) done_.notify_all();
  }
  bool wait_for(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    wanted_ = n;
    return done_.wait_for(lock, bench_deadline, [&] { return count_ >= n; });
  }
  std::size_t value() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::size_t count_ = 0;
  std::size_t wanted_ = 0;
};

// Visits every event and keeps what a consumer would read of a file event.
class visiting_counter : public event::event_visitor {
public:
  std::size_t events = 0;
  std::size_t key_bytes = 0;

  void visit(const event::trash_clean_event&) override { ++events; }
  void visit(const event::log_event&) override { ++events; }
  void visit(const event::datatsync_database_revision_event&) override { ++events; }
  void visit(const event::rivule_notification_event&) override { ++events; }
  void visit(const event::operation_event&) override { ++events; }
  void visit(const event::folder_unshared_event&) override { ++events; }
  void visit(const event::rights_changed_event&) override { ++events; }
  void visit(const event::user_was_banned_event&) override { ++events; }
  void visit(const event::user_has_left_event&) override { ++events; }
  void visit(const event::invite_approved_event&) override { ++events; }
  void visit(const event::invite_rejected_event&) override { ++events; }
  void visit(const event::invite_removed_event&) override { ++events; }
  void visit(const event::invite_new_event&) override { ++events; }
  void visit(const event::publication_event&) override { ++events; }
  void visit(const event::file_folder_event& e) override {
    ++events;
    key_bytes += e.key.size() + e.fid.size();
  }
};

class visiting_consumer : public subscription_handler {
public:
  arrival_count pushes;
  std::atomic<std::size_t> events{0};

  void on_connected() override {}
  void on_disconnected(disconnect_reason, int) override {}
  void on_push(const boost::shared_ptr<event::push>& push) override {
    visiting_counter visitor;
    for (const auto& e : push->events) e->accept(visitor);
    events += visitor.events;
    pushes.add(1);
  }
  void on_text(const std::string&) override {}
  void on_ping(int) override {}
};

// What the bare parser makes of one "op" item.
struct plain_op {
  std::string type;
  std::string key;
  std::string fid;
  std::string resource_type;
};

std::vector<plain_op> parse_frame(const std::string& frame) {
  std::vector<plain_op> ops;
  pt::ptree outer;
  std::istringstream frame_in(frame);
  pt::read_json(frame_in, outer);
  const auto message = outer.get_optional<std::string>("message");
  if (!message) return ops;
  pt::ptree payload;
  std::istringstream payload_in(*message);
  pt::read_json(payload_in, payload);
  for (const auto& item : payload.get_child("values")) {
    const pt::ptree& parameters = item.second.get_child("parameters");
    ops.push_back({parameters.get<std::string>("type", ""), parameters.get<std::string>("key", ""),
                   parameters.get<std::string>("fid", ""), parameters.get<std::string>("resource_type", "")});
  }
  return ops;
}

// A websocketpp client as bare as it gets: one connection, one thread, and
// the frame handler the caller gives; TLS as the product sets it up.
class bare_client {
public:
  bare_client(const std::string& url, const http_client::verify_function& verify,
              std::function<void(const std::string&)> on_frame)
      : on_frame_(std::move(on_frame)) {
    client_.clear_access_channels(websocketpp::log::alevel::all);
    client_.clear_error_channels(websocketpp::log::elevel::all);
    client_.init_asio();
    client_.set_tls_init_handler([verify](websocketpp::connection_hdl) -> tls_context_ptr {
      auto context = websocketpp::lib::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client);
      SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
      context->set_verify_mode(boost::asio::ssl::verify_peer);
      context->set_verify_callback(verify);
      return context;
    });
    client_.set_message_handler(
        [this](websocketpp::connection_hdl, ws_client::message_ptr message) { on_frame_(message->get_payload()); });
    websocketpp::lib::error_code error;
    const auto connection = client_.get_connection(url, error);
    if (error) throw std::runtime_error("no connection: " + error.message());
    client_.connect(connection);
    thread_ = std::thread([this] { client_.run(); });
  }
  ~bare_client() {
    client_.stop();
    thread_.join();
  }

private:
  ws_client client_;
  std::function<void(const std::string&)> on_frame_;
  std::thread thread_;
};

// Sends the frames and returns the seconds until `arrived` holds them all; negative when they did not arrive.
double send_and_time(test::push_hub& hub, arrival_count& arrived) {
  if (!hub.wait_for_live(1, std::chrono::seconds(60))) return -1;
  const std::size_t before = arrived.value();
  const auto start = clock_type::now();
  for (std::size_t i = 0; i < bench_frames; ++i) {
    const std::string n = std::to_string(i);
    hub.diff("bench.user", {{"new", "/disk/bench/file" + n + ".txt", "fid" + n, "file"}});
  }
  if (!arrived.wait_for(before + bench_frames)) return -1;
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// SARVEL_BENCH_PUSH_CHANGES scales it down.
std::size_t latency_changes = 20;
// 17.109's index request comes 5 s after the push; the rest is the road's own.
constexpr double latency_goal_margin_s = 5.5;

struct latency_figures {
  double p50 = -1;
  double p95 = -1;
};

latency_figures percentiles(std::vector<double> seconds) {
  latency_figures out;
  if (seconds.empty()) return out;
  std::sort(seconds.begin(), seconds.end());
  // Nearest rank.
  const auto rank = [&](double share) {
    const auto at = static_cast<std::size_t>(std::ceil(share * static_cast<double>(seconds.size())));
    return seconds[std::min(seconds.size(), std::max<std::size_t>(at, 1)) - 1];
  };
  out.p50 = rank(0.50);
  out.p95 = rank(0.95);
  return out;
}

// A change in the cloud until the local file holds the same bytes, once by
// push and once with the index asked for directly (the model's pushes off),
// taken in turns so that both see the same machine. Each change is measured as
// an isolated one: the engine's spacing of index requests (15 s after the
// last) is cleared before it, as that much quiet would.
int run_latency() {
  using sarvel::core::detail::bench_facade_run;
  bench_facade_run run(1, 4096);
  if (!run.start_and_sync(std::chrono::seconds(300), false)) {
    std::printf("bench_push latency: the facade did not sync its tree\n");
    return 1;
  }
  auto& hub = run.emulator.push();
  hub.set_model_pushes(true);
  const auto& engine = run.facade->engine;
  const auto channel_up = [&] {
    boost::recursive_mutex::scoped_lock lock(engine->mutex);
    return engine->environment.push_state_code == 5038 && engine->push_state_timer;
  };
  // The first text confirms the subscription.
  const bool live = hub.wait_for_live(1, std::chrono::seconds(60));
  if (live) hub.ping(60);
  if (!live || !sarvel::core::detail::bench_wait_for(channel_up, std::chrono::seconds(60))) {
    std::printf("bench_push latency: the channel did not come up\n");
    return 1;
  }
  const auto idle = [&] { return run.engine_idle(); };
  const auto one_change = [&](const std::string& name, std::size_t i, bool by_push) {
    namespace fs = boost::filesystem;
    if (!sarvel::core::detail::bench_wait_for(idle, std::chrono::seconds(120))) return -1.0;
    {
      boost::recursive_mutex::scoped_lock lock(engine->mutex);
      engine->delta_index_requested_at = boost::posix_time::ptime(boost::posix_time::neg_infin);
      engine->full_index_requested_at = boost::posix_time::ptime(boost::posix_time::neg_infin);
    }
    hub.set_model_pushes(by_push);
    const std::string bytes = sarvel::test::bench_noise(4096, static_cast<unsigned>(i * 2 + (by_push ? 1 : 0) + 7));
    const auto start = clock_type::now();
    {
      sarvel::test::cloud_tree_model::acting_as other(run.emulator.tree(), "other.user");
      run.emulator.tree().put_file("latency/" + name, bytes);
    }
    if (!by_push) {
      boost::recursive_mutex::scoped_lock lock(engine->mutex);
      engine->queue_root_index_request(1, boost::posix_time::seconds(0));
    }
    const fs::path local = run.root / L"latency" / sarvel::core::detail::utf8_to_wide(name);
    const bool equal = sarvel::core::detail::bench_wait_for(
        [&] {
          boost::system::error_code error;
          return fs::exists(local, error) && sarvel::test::temp_folder::read_file(local) == bytes;
        },
        std::chrono::seconds(120), std::chrono::milliseconds(10));
    const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    hub.set_model_pushes(true);
    return equal ? seconds : -1.0;
  };
  std::vector<double> pushed, direct;
  for (std::size_t i = 0; i < latency_changes; ++i) {
    const double d = one_change("direct.bin", i, false);
    const double p = one_change("pushed.bin", i, true);
    if (d < 0 || p < 0) {
      std::printf("bench_push latency: change %zu did not reach the disk within 120 s (direct %.1f, push %.1f)\n", i,
                  d, p);
      run.facade->reset();
      return 1;
    }
    direct.push_back(d);
    pushed.push_back(p);
  }
  run.facade->reset();
  const latency_figures by_push = percentiles(pushed);
  const latency_figures anchor = percentiles(direct);
  const double goal = anchor.p95 + latency_goal_margin_s;
  std::printf("bench_push: latency from a cloud change to the equal local file, %zu changes of 4 KiB\n",
              latency_changes);
  std::printf("                                          p50        p95\n");
  std::printf("  by push (facade, engine, channel)  %8.2f s %8.2f s\n", by_push.p50, by_push.p95);
  std::printf("  anchor (index asked directly)      %8.2f s %8.2f s\n", anchor.p50, anchor.p95);
  std::printf("  p95 goal at most the anchor's + %.1f s = %.2f s: %s\n", latency_goal_margin_s, goal,
              by_push.p95 <= goal ? "met" : "NOT MET");
  return 0;
}

bool wait_closed(test::push_hub& hub) {
  const auto until = clock_type::now() + std::chrono::seconds(60);
  while (hub.live() != 0) {
    if (clock_type::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

int run() {
  test::cloud_emulator emulator;
  sarvel::core::detail::thread_pool http_pool;
  http_pool.add_thread();
  sarvel::core::detail::http_client_endpoints endpoints;
  endpoints.pin_service = emulator.https_origin();
  endpoints.maker_probe = emulator.http_origin() + "/netcheck/generate_204";
  endpoints.public_probe = emulator.http_origin() + "/generate_204";
  endpoints.check_url = emulator.https_origin() + "/echo";
  const auto client = sarvel::core::detail::http_client::create(http_pool, {}, {}, endpoints);
  const auto verify = client->verify_callback();
  const std::string endpoint = emulator.https_origin() + "/v2/subscribe/websocket";
  const std::string url = disk_pusher_impl::subscription_url(endpoint, "bench-token", "4711", "bench-session");
  auto& hub = emulator.push();

  // The raw frame rate: a client that only counts.
  double raw_seconds = -1;
  {
    arrival_count frames;
    bare_client counting(url, verify, [&frames](const std::string&) { frames.add(1); });
    raw_seconds = send_and_time(hub, frames);
  }
  std::printf("  raw frames: %.2f s\n", raw_seconds);
  std::fflush(stdout);
  if (!wait_closed(hub)) std::printf("the counting client did not close\n");

  // The anchor: both JSON levels parsed into plain records, nothing else.
  double anchor_seconds = -1;
  std::size_t anchor_ops = 0;
  {
    arrival_count frames;
    bare_client parsing(url, verify, [&](const std::string& frame) {
      anchor_ops += parse_frame(frame).size();
      frames.add(1);
    });
    anchor_seconds = send_and_time(hub, frames);
  }
  std::printf("  anchor: %.2f s\n", anchor_seconds);
  std::fflush(stdout);
  if (!wait_closed(hub)) std::printf("the parsing client did not close\n");

  // The channel: one connection, its dispatcher, a consumer that visits every event.
  double channel_seconds = -1;
  const auto consumer = boost::make_shared<visiting_consumer>();
  {
    const auto pusher = boost::make_shared<disk_pusher_impl>("bench-token", consumer, "4711", "bench-session",
                                                             disk_pusher_impl::verify_function(verify));
    pusher->set_endpoint(endpoint);
    pusher->start();
    channel_seconds = send_and_time(hub, consumer->pushes);
    pusher->stop();
  }
  client->cancel_all();

  if (raw_seconds <= 0 || anchor_seconds <= 0 || channel_seconds <= 0) {
    std::printf("bench_push: frames did not all arrive within %lld s (raw %.1f, anchor %.1f, channel %.1f)\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(bench_deadline).count()),
                raw_seconds, anchor_seconds, channel_seconds);
    return 1;
  }
  const double raw_rate = bench_frames / raw_seconds;
  const double anchor_rate = bench_frames / anchor_seconds;
  const double channel_rate = bench_frames / channel_seconds;
  const double share = channel_rate / anchor_rate;
  std::printf("bench_push: %zu one-item diff frames over TLS on 127.0.0.1\n", bench_frames);
  std::printf("  raw frames (count only)            %10.0f frames/s\n", raw_rate);
  std::printf("  anchor (bare client, both parses)  %10.0f messages/s (%zu ops)\n", anchor_rate, anchor_ops);
  std::printf("  disk_pusher_impl + dispatcher      %10.0f messages/s (%zu events visited)\n", channel_rate,
              consumer->events.load());
  std::printf("  share of the anchor                %10.1f %% (goal at least %.0f %%): %s\n", share * 100,
              bench_goal_share * 100, share >= bench_goal_share ? "met" : "NOT MET");
  return 0;
}

}  // namespace
}  // namespace sarvel::websock

int main() {
  if (const char* frames = std::getenv("SARVEL_BENCH_PUSH_FRAMES"))
    sarvel::websock::bench_frames = std::strtoul(frames, nullptr, 10);
  if (const char* changes = std::getenv("SARVEL_BENCH_PUSH_CHANGES"))
    sarvel::websock::latency_changes = std::strtoul(changes, nullptr, 10);
  try {
    const int throughput = sarvel::websock::bench_frames > 0 ? sarvel::websock::run() : 0;
    std::fflush(stdout);
    const int latency = sarvel::websock::latency_changes > 0 ? sarvel::websock::run_latency() : 0;
    return throughput != 0 ? throughput : latency;
  } catch (const std::exception& e) {
    std::printf("bench_push: %s\n", e.what());
    return 1;
  }
}
