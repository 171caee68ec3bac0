// The analytics endpoints: GET /analytics/startup and POST /report, thin
// translations into the analytics model.
#include "tools/cloud_emulator/analytics_model.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"

namespace sarvel::test {

void cloud_emulator::add_analytics_routes() {
  analytics_ = std::make_shared<analytics_model>();
  // The routes hold the model only weakly, so analytics_ alone keeps it alive. Once it is gone,
  // lock() yields null and both paths answer 404, as they do on the plain listener.
  std::weak_ptr<analytics_model> model = analytics_;
  route("GET", "/analytics/startup", [this, model](const request_record& r, const std::string&, answer& a) {
    const auto m = model.lock();
    if (!m || r.listener != "https") {
      a.status = 404;
      return;
    }
    const auto [status, body] = m->on_startup({r.target, decode_query(r.target), r.headers}, https_origin());
    a.status = status;
    a.set_body(body, "application/json");
  });
  route("POST", "/report", [model](const request_record& r, const std::string& body, answer& a) {
    const auto m = model.lock();
    if (!m || r.listener != "https") {
      a.status = 404;
      return;
    }
    // The session has unpacked the body before the handler runs. This flag tells only that the
    // report arrived with gzip encoding, and report.bytes below is the unpacked text.
    if (!r.gzip) {
      a.status = 400;
      a.set_body("a gzip body expected\n");
      return;
    }
    analytics_report report;
    report.target = r.target;
    report.query = decode_query(r.target);
    report.content_encoding = r.header("Content-Encoding");
    report.transfer_encoding = r.header("Transfer-Encoding");
    report.send_timestamp = r.header("Send-Timestamp");
    report.bytes = body;
    a.status = m->on_report(std::move(report));
    // on_report() gives 200 or 400, so this text goes with the 400 alone.
    if (a.status != 200) a.set_body("the report does not decode\n");
  });
}

// Needs add_analytics_routes() to have run first, which the emulator's constructor sees to.
analytics_model& cloud_emulator::analytics() { return *analytics_; }

}  // namespace sarvel::test
