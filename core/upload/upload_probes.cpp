// Gzip and delta-gzip probes: their sample, the delta body headers and the probe object.
#include "core/upload/upload_gzip_test.hpp"

#include "core/digest/delta_upload.hpp"
#include "core/fs/file_source.hpp"
#include "core/fs/stream_copier.hpp"
#include "core/logging/log_stream.hpp"
#include "core/tasks/task_kinds.hpp"
#include "core/upload/upload_gzip_compressor.hpp"
#include "core/upload/upload_values.hpp"
#include "core/util/system_text.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/bind/bind.hpp>
#include <boost/iostreams/filtering_stream.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>

namespace sarvel::core::detail {

namespace {

// Finds out from a small sample whether an upload's body is worth sending gzipped, and shapes the
// PUT's headers by the answer. upload_probe_sample_of picks the stretch to read,
// upload_gzip_test::start pumps it through a compressor into a byte counter, and
// on_gzip_probe_copied turns the count into a verdict and a ratio. The verdict returns to the core
// in on_upload_gzip_test for a plain body or on_upload_delta_gzip_test for a delta stream; both
// lock the mutex and let probe_answer_stands confirm the task before going on.
constexpr std::uint64_t gzip_probe_least_sample = 1024;
constexpr std::uint64_t gzip_probe_most_sample = 2048000;

typedef boost::iostreams::filtering_ostream gzip_probe_output;
typedef boost::iostreams::filtering_istream gzip_probe_input;

// Holds the last shared pointers to both chains and the counter. The output must be closed before
// the counter is read, because the compressor keeps bytes back until then.
void on_gzip_probe_copied(const boost::system::error_code& error, std::uint64_t copied,
                          const boost::shared_ptr<bool>& marker, const boost::shared_ptr<std::uint64_t>& counter,
                          const boost::shared_ptr<gzip_probe_input>& input,
                          const boost::shared_ptr<gzip_probe_output>& output,
                          const core_impl::upload_gzip_test::handler_type& handler) {
  // Gzip must save at least 5 percent: of 2000 bytes copied, 1900 compressed pass with ratio 0.95
  // and 1901 do not.
  const std::uint64_t limit = copied * 95 / 100;
  bool closed = true;
  try {
    output->reset();  // the gzip trailer and every buffered byte reach the counter
  } catch (...) {
    closed = false;
  }
  input->reset();
  // A sample under 1024 bytes is never judged worth it, which also keeps the division below from
  // meeting zero. The marker is reported even when the verdict is no.
  if (error || !closed || copied < gzip_probe_least_sample) {
    handler(false, *marker, 1.0);
    return;
  }
  const std::uint64_t compressed = *counter;
  if (compressed <= limit)
    handler(true, *marker, static_cast<double>(compressed) / static_cast<double>(copied));
  else
    handler(false, *marker, 1.0);
}

}  // namespace

upload_probe_sample upload_probe_sample_of(std::uint64_t size) {
  upload_probe_sample sample;
  if (size <= gzip_probe_least_sample) {
    sample.length = size;
    return sample;
  }
  // One percent of the file, kept within both bounds and taken from the middle: 500000 bytes give
  // 5000 from offset 247500, while 50000 bytes would give 500, raised to 1024 from offset 24488.
  // The size exceeds 1024 here, so the subtraction cannot wrap.
  sample.length = std::min(std::max(size / 100, gzip_probe_least_sample), gzip_probe_most_sample);
  sample.offset = (size - sample.length) / 2;
  return sample;
}

// Only the last extension counts, in either case: "shot.PNG" passes, "shot.png.txt" does not.
bool is_png_name(const boost::filesystem::path& path) {
  return boost::algorithm::iequals(path.extension().wstring(), L".png");
}

const std::string& upload_screenshot_marker() {
  // The length 15 is 8 + 1 + 6; without it the string would end at the embedded zero, after
  // "Software".
  static const std::string marker("Software\0Sarvel", 15);
  return marker;
}

void add_delta_body_headers(http::http_headers& headers, std::uint64_t length, std::uint64_t offset, bool gzip_ok,
                            double ratio) {
  // The offset must not exceed the length, or the subtraction wraps. For length 10000, offset 4000
  // and ratio 0.5, the rest is 6000, the expected length 3000 and the range "bytes
  // 4000-9999/10000".
  const std::uint64_t rest = length - offset;
  if (gzip_ok) {
    // The compressed size is not known before the body is made, so it goes out chunked, with only
    // an estimate of its length.
    headers.emplace("Content-Encoding", "gzip");
    headers.emplace("Transfer-Encoding", "chunked");
    headers.emplace("X-Expected-Entity-Length",
                    std::to_string(static_cast<std::uint64_t>(static_cast<double>(rest) * ratio)));
  } else {
    headers.emplace("Content-Length", std::to_string(rest));
  }
  if (offset > 0)
    headers.emplace("Content-Range", "bytes " + std::to_string(offset) + "-" + std::to_string(length - 1) + "/" +
                                         std::to_string(length));
}

core_impl::upload_gzip_test::upload_gzip_test(boost::asio::io_context& io)
    : io_(io), marker_flag_(boost::make_shared<bool>(false)) {}

// Defined here because the header only declares stream_copier, and unique_ptr needs the complete
// type to delete it.
core_impl::upload_gzip_test::~upload_gzip_test() = default;

void core_impl::upload_gzip_test::start(const boost::filesystem::path& file, std::uint64_t offset,
                                        std::uint64_t length, const std::string& marker,
                                        const boost::shared_ptr<const digest_diff>& patch,
                                        const handler_type& handler) {
  const auto counter = boost::make_shared<std::uint64_t>(0);
  const auto output = boost::make_shared<gzip_probe_output>();
  if (!marker.empty()) {
    const boost::shared_ptr<bool> flag = marker_flag_;
    // Pushed ahead of the compressor, since the marker can only be found in the plain bytes. A
    // find is kept: a later false does not clear the flag.
    output->push(search_filter([flag](bool found) { *flag = *flag || found; }, marker));
  }
  output->push(make_upload_gzip_compressor());
  // The sink holds a bare pointer; the counter stays alive through the shared pointer bound into
  // the completion.
  output->push(counter_sink(counter.get()));
  const auto input = boost::make_shared<gzip_probe_input>();
  if (patch)
    input->push(patch_source(file, patch, offset, io_));
  else
    input->push(file_source(file, offset, io_));

  // Guards copier_ against a cancel from another thread; the chains above are still local and need
  // no lock.
  boost::lock_guard<boost::mutex> lock(mutex_);
  copier_.reset(new stream_copier(io_));
  copier_->copy(*input, *output, length,
                boost::bind(&on_gzip_probe_copied, boost::placeholders::_1, boost::placeholders::_2, marker_flag_,
                            counter, input, output, handler));
}

void core_impl::upload_gzip_test::cancel() {
  boost::lock_guard<boost::mutex> lock(mutex_);
  copier_.reset();
}

namespace {

// What both probe answers check first: the task still runs and its file is
// unchanged. `what` is " gzip test" or " delta gzip test".
bool probe_answer_stands(core_impl& core, const std::string& key, const boost::filesystem::path& path,
                         const boost::shared_ptr<core_impl::request_context>& request, const char* what) {
  // On false the shadow and the request are already dealt with, so the callers just return. A
  // cancelled task is not ended here, a changed file's task is.
  if (!core.continue_async(key)) {
    core.release_shadow(key);
    core.park_request(request, key);
    core.log << "PUT " << core_impl::quote(path) << what << " cancelled" << std::endl;
    return false;
  }
  if (core.upload_source_unchanged(core.find_upload_task(key).get(), "PUT", path, what)) return true;
  // The change reaches the core again through the file-system monitor.
  core.release_shadow(key);
  core.forget_request(request, key);
  core.end_task(key, 0);
  return false;
}

}  // namespace

void core_impl::on_upload_gzip_test(bool gzip_ok, bool marker_found, double ratio, const std::string& key,
                                    const boost::filesystem::path& path, std::uint64_t offset,
                                    const shared_headers& headers, const boost::shared_ptr<request_context>& request) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!probe_answer_stands(*this, key, path, request, " gzip test")) return;
  // The task is dereferenced untested: the mutex has been held since probe_answer_stands accepted
  // it.
  add_put_body_headers(*find_upload_task(key), offset, gzip_ok, marker_found, ratio, headers, request, key);
}

void core_impl::on_upload_delta_gzip_test(bool gzip_ok, bool, double ratio, const std::string& key,
                                          const boost::filesystem::path& path,
                                          const on_upload_delta_gzip_test_params& params) {
  boost::recursive_mutex::scoped_lock lock(mutex);
  if (!probe_answer_stands(*this, key, path, params.request, " delta gzip test")) return;
  // Offsets and lengths here count bytes of the delta stream, not of the file.
  const std::uint64_t length = patch_size(*params.patch);
  upload_stream_params stream;
  stream.patch = params.patch;
  stream.gzip = gzip_ok;
  // An offset past the stream cannot be resumed from.
  stream.offset = params.offset < length ? params.offset : 0;
  // Takes the corrected offset: 5000 against a stream of 4000 has become 0, so the whole stream is
  // announced without a Content-Range.
  add_delta_body_headers(*params.headers, length, stream.offset, gzip_ok, ratio);
  send_put(request_url(path, false), key, path, stream, params.headers, params.request);
}

}  // namespace sarvel::core::detail
