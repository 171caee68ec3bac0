// DataSync figures, each next to an anchor measured in the same run:
//  (a) a 10,000-record snapshot read into the model and a configuration,
//      next to a bare property-tree read that copies every field's text;
//  (b) a 1,000-change delta written, next to a bare property-tree write
//      with the same rewrite of empty lists;
//  (c) the whole configuration read against the emulator (four requests
//      through the manager), next to the same four GETs sent in sequence.
#include "core/datasync/datasync_http_client_impl.hpp"
#include "core/datasync/datasync_json.hpp"
#include "core/datasync/datasync_origin.hpp"
#include "core/datasync/disk_config_manager_impl.hpp"
#include "core/engine/core_impl.hpp"
#include "core/logging/log_stream.hpp"
#include "core/tasks/tests/emulator_trust.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/datasync_model.hpp"
#include "tools/test_support/bench_measures.hpp"
#include "tools/test_support/temp_folder.hpp"

#include <boost/make_shared.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/regex.hpp>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <future>
#include <map>
#include <sstream>
#include <thread>

namespace {

namespace pt = boost::property_tree;
namespace ds = sarvel::datasync;
using clock_type = std::chrono::steady_clock;

// steady_clock does not follow changes of the system time, so an interval cannot come out
// negative. The double keeps fractions: 250 ms is returned as 0.25.
double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// The system keeps this figure as a high-water mark: it rises with the process's committed memory
// and does not fall when memory is freed. Callers compare two readings, so the second cannot be
// below the first.
std::uint64_t peak_bytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return counters.PeakPagefileUsage;
}

// Builds the body as plain text, so that no JSON writer is part of the setup. Records alternate
// between two ids: with records = 2, record 0 is "windows" with revision 1 and fields key0_0 to
// key0_4, and record 1 is "common" with revision 2 and fields key1_0 to key1_4. No two fields
// share a name.
std::string snapshot_text(std::size_t records) {
  std::string items;
  for (std::size_t i = 0; i < records; ++i) {
    std::string fields;
    for (int f = 0; f < 5; ++f)
      fields += std::string(f ? "," : "") + R"({"field_id":"key)" + std::to_string(i) + "_" + std::to_string(f) +
                R"(","value":{"type":"string","string":"value of the field )" + std::to_string(f) + "\"}}";
    items += std::string(i ? "," : "") + R"({"record_id":")" + (i % 2 ? "common" : "windows") +
             R"(","collection_id":"config","revision":)" + std::to_string(i + 1) + R"(,"fields":[)" + fields + "]}";
  }
  // The snapshot reader throws when one of these header members is missing, so they are all
  // present; "c" and "m" will do as times because they are read as plain text.
  return R"({"records_count":)" + std::to_string(records) +
         R"(,"created":"c","modified":"m","database_id":"db","revision":7,"size":1,"records":{"items":[)" + items + "]}}";
}

// The anchor runs first, then the model, both over the same text and for the same number of
// rounds. The records argument must not be 0, since the printed figures divide by it.
void figure_snapshot(std::size_t records) {
  const std::string text = snapshot_text(records);
  const int rounds = 1;
  std::size_t kept = 0;
  const auto anchor_start = clock_type::now();
  for (int r = 0; r < rounds; ++r) {
    std::istringstream in(text);
    pt::ptree tree;
    pt::read_json(in, tree);
    // Field names are unique across the snapshot, so nothing is overwritten and the map ends with
    // five entries per record: 50,000 for 10,000 records.
    std::map<std::string, std::string> values;
    for (const auto& item : tree.get_child("records.items"))
      for (const auto& field : item.second.get_child("fields"))
        values[field.second.get<std::string>("field_id")] = field.second.get<std::string>("value.string");
    // Both loops add to this total and it is printed at the end, which gives their work a visible
    // result, so it cannot be dropped as unused.
    kept += values.size();
  }
  const double anchor = seconds_since(anchor_start);
  // Read after the anchor has finished, so what is reported is the growth of the peak beyond
  // everything the process had used up to here.
  const std::uint64_t before = peak_bytes();
  ds::disk_config_manager_impl::context request;
  request.platform = "windows";
  const auto model_start = clock_type::now();
  for (int r = 0; r < rounds; ++r) {
    // The timed work covers both steps: the parse into records and the building of a configuration
    // for the platform named above.
    const ds::database_snapshot snapshot = ds::parse_database_snapshot(text);
    kept += ds::disk_config_manager_impl::read_config(snapshot, request)->values.size();
  }
  const double model = seconds_since(model_start);
  const std::uint64_t peak = peak_bytes() - before;
  // The percentage compares speeds, so the times are divided the other way round: an anchor of 0.4
  // s and a model of 0.5 s give 80 %. A higher number is better here.
  std::printf("(a) snapshot   %zu records x 5 fields (%.1f MiB): model %.0f records/s   anchor %.0f records/s   "
              "%.0f %% of the anchor (goal 80 %%)   peak +%.0f bytes/record (%zu values)\n",
              records, text.size() / 1048576.0, rounds * records / model, rounds * records / anchor,
              100.0 * anchor / model, static_cast<double>(peak) / records, kept);
}

void figure_delta() {
  ds::database_delta delta;
  delta.delta_id = "Modification by datasync_manager";
  delta.changes = boost::make_shared<std::list<ds::record_change>>();
  for (int i = 0; i < 1000; ++i) {
    ds::record_change change;
    change.change_type = ds::record_change_type::set;
    change.collection_id = "col";
    change.record_id = "r" + std::to_string(i);
    // The change refers to its list through a shared pointer, and a copy of the change shares it.
    // Each change therefore gets a new list; a single one would collect the fields of all 1,000
    // changes.
    change.changes = boost::make_shared<std::list<ds::field_change>>();
    ds::field_change field;
    field.field_id = "f";
    field.value.type = ds::field_value_type::double_;
    // The values run from 0 to 1498.5 and need at most five significant digits. write_delta's
    // shortest text and the anchor's default stream format thus agree, and neither side writes
    // longer numbers than the other.
    field.value.value = i * 1.5;
    change.changes->push_back(field);
    delta.changes->push_back(change);
  }
  const int rounds = 2;
  std::size_t bytes = 0;
  const auto model_start = clock_type::now();
  // The summed sizes keep the results in use and go into the printed line.
  for (int r = 0; r < rounds; ++r) bytes += ds::write_delta(delta).size();
  const double model = seconds_since(model_start);
  const auto anchor_start = clock_type::now();
  for (int r = 0; r < rounds; ++r) {
    // The tree is built anew in each round, because write_delta also builds its own tree on each
    // call.
    pt::ptree tree;
    tree.put("delta_id", delta.delta_id);
    pt::ptree changes;
    for (const auto& change : *delta.changes) {
      pt::ptree node;
      node.put("change_type", "set");
      node.put("collection_id", change.collection_id);
      node.put("record_id", change.record_id);
      pt::ptree fields;
      pt::ptree field;
      field.put("change_type", "set");
      field.put("field_id", "f");
      field.put("value.type", "double");
      std::ostringstream number;
      number << boost::get<double>(change.changes->front().value.value);
      field.put("value.double", number.str());
      fields.push_back(pt::ptree::value_type(std::string(), field));
      node.add_child("changes", fields);
      changes.push_back(pt::ptree::value_type(std::string(), node));
    }
    tree.add_child("changes", changes);
    std::ostringstream out;
    pt::write_json(out, tree, false);
    bytes += boost::regex_replace(out.str(), boost::regex("\"changes\": *\"\""), "\"changes\": []").size();
  }
  const double anchor = seconds_since(anchor_start);
  std::printf("(b) delta      1000 changes: write_delta %.0f deltas/s   anchor %.0f deltas/s   %.0f %% of the anchor "
              "(goal 80 %%)   (%zu bytes)\n",
              rounds / model, rounds / anchor, 100.0 * anchor / model, bytes);
}

// Sets up the emulator, an engine and one thread that runs the engine's io_service, then times
// both ways of reading from the main thread. The main thread blocks on promises which the
// completions fulfil, so the completions have to run on the other thread.
void figure_configuration() {
  sarvel::test::cloud_emulator emulator;
  sarvel::test::cloud_account account;
  account.uid = "4711";
  account.token = "bench-token";
  emulator.tree().add_account(account);
  auto& model = emulator.datasync();
  // The owner and the empty second argument must match those given to request_config in read_once,
  // or the manager would ask for another database.
  const std::string public_id = sarvel::test::datasync_model::public_config_id("owner", "");
  model.create_database(public_id, "config");
  model.create_database(sarvel::test::datasync_model::user_config("4711"), "mine");
  sarvel::test::datasync_record common{"config", "common", {}};
  for (int i = 0; i < 50; ++i)
    common.fields.emplace_back("Key" + std::to_string(i), sarvel::test::datasync_value::string("value"));
  model.set_record(public_id, common);
  model.set_record(sarvel::test::datasync_model::user_config("4711"), common);

  sarvel::test::temp_folder folder;
  sarvel::core::logging::log_stream log(1u << 30, 1u << 30, 1);
  log.open(folder.path() / L"core.log");
  boost::asio::io_service io;
  // Without the work guard io.run() would return as soon as nothing is queued, which can be the
  // case before the first request and between two requests.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work(io.get_executor());
  std::thread runner([&io] { io.run(); });
  auto core = boost::make_shared<sarvel::core::detail::core_impl>(io, log);
  core->prepare_tls = sarvel::test::emulator_trust();
  core->credentials = account.token;
  // The DataSync manager reads the origin each time it builds a request, so it has to be set
  // before the first read.
  ds::set_rest_origin(emulator.https_origin());

  const int rounds = 30;
  const auto read_once = [&] {
    // The callback refers to this local promise, which is why the function waits for the result
    // before it returns.
    std::promise<int> done;
    // The manager is kept in a local until the answer is there: the HTTP adapter is held weakly by
    // its requests, and an answer that finds it gone is dropped, which would leave the wait below
    // without an end.
    auto manager = ds::disk_config_manager::create(
        boost::make_shared<ds::datasync_http_client_impl<sarvel::core::detail::core_impl>>(core.get()), account.token);
    manager->request_config("windows", "owner", "", [&done](ds::disk_config_manager::result_code code,
                                                            const boost::shared_ptr<ds::sarvel_config>&) {
      done.set_value(code);
    });
    return done.get_future().get();
  };
  // Sends the same four GETs straight through the engine, one after the other, without the
  // DataSync classes. The path of the user's own database holds no uid; the token in the header is
  // what ties it to the account.
  const auto gets_once = [&] {
    const std::string pub = "/v1/data/app/databases/" + public_id;
    const std::string own = "/v1/data/app/databases/_sarvel_config_db_v1";
    for (const std::string& path : {pub, pub + "/snapshot", own, own + "/snapshot"}) {
      std::promise<long> done;
      sarvel::core::http::http_headers headers{{"Host", ds::rest_host()},
                                               {"Content-Type", "application/json"},
                                               {"Authorization", "OAuth " + account.token}};
      auto request = boost::make_shared<sarvel::core::detail::core_impl::generic_request_info>(
          "GET", emulator.https_origin(), path, sarvel::core::detail::core_impl::generic_request_info::parameter_map(),
          headers, std::string(), sarvel::core::detail::core_impl::generic_request_info::progress_handler(), 0);
      sarvel::core::detail::core_impl::generic_request_options options;
      // Set as the HTTP adapter sets it, so that both measurements send their own Authorization
      // header on the same terms.
      options.drop_authorization = 1;
      {
        // The block ends before the wait below, so this thread does not hold the engine's mutex
        // while the other thread works on the answer.
        boost::recursive_mutex::scoped_lock lock(core->mutex);
        core->send_generic_request(request, options,
                                   [&done](const boost::system::error_code&,
                                           const boost::shared_ptr<sarvel::core::detail::core_impl::generic_response_info>& r) {
                                     // A failed request may come without a response; 0 is then
                                     // stored, so that the waiting thread goes on in that case
                                     // too.
                                     done.set_value(r ? r->status : 0);
                                   });
      }
      done.get_future().get();
    }
  };
  // Both warm the connection first.
  const int first = read_once();
  gets_once();
  const auto model_start = clock_type::now();
  for (int r = 0; r < rounds; ++r) read_once();
  const double managed = seconds_since(model_start);
  const auto anchor_start = clock_type::now();
  for (int r = 0; r < rounds; ++r) gets_once();
  const double anchor = seconds_since(anchor_start);
  // Unlike (a) and (b) this is a ratio of times, so lower is better: 11 ms through the manager
  // against 10 ms for the GETs gives 110 %.
  std::printf("(c) config     four requests against the emulator: manager %.2f ms   four GETs %.2f ms   %.0f %% of the "
              "anchor's time (goal at most 110 %%)   (result %d)\n",
              1000 * managed / rounds, 1000 * anchor / rounds, 100.0 * managed / anchor, first);
  // Giving up the guard and stopping the service lets io.run() return. The join has to follow
  // before the thread object is destroyed, since destroying a joinable std::thread ends the
  // process.
  work.reset();
  core.reset();
  io.stop();
  runner.join();
  // The origin is not tied to a local object, so it is replaced before the emulator it points to
  // goes out of scope.
  ds::set_rest_origin(std::string());
}

}  // namespace

int main(int argc, char** argv) {
  // Unbuffered output shows each figure as soon as it is measured, even if a later one does not
  // finish.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  // A smaller snapshot on the command line, for a quick look.
  const std::size_t records = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
  // strtoul returns 0 for "0" and for text that is not a number; figure (a) is then left out,
  // while (b) and (c) still run.
  if (records != 0) figure_snapshot(records);
  figure_delta();
  figure_configuration();
  return 0;
}
