// The DataSync endpoints of the emulator: databases of the application's and
// the user's context, their information, snapshots and deltas.
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/datasync_model.hpp"
#include "tools/cloud_emulator/push_endpoint.hpp"

namespace sarvel::test {

void cloud_emulator::add_datasync_routes() {
  datasync_ = std::make_shared<datasync_model>();
  datasync_->set_commit_listener([hub = push().weak_from_this()](const datasync_db_ref& db, std::int64_t revision) {
    if (const auto h = hub.lock()) h->datasync_revision(db.context, db.id, revision);
  });
  std::weak_ptr<datasync_model> model = datasync_;
  cloud_tree_model* accounts = &tree();
  const handler serve = [model, accounts](const request_record& r, const std::string& body, answer& a) {
    const auto m = model.lock();
    if (!m) {
      a.status = 503;
      return;
    }
    const std::string authorization = r.header("Authorization");
    if (!accounts->authorized(authorization)) {
      a.status = 401;
      a.set_body("{\"error\":\"UnauthorizedError\"}", "application/json");
      return;
    }
    datasync_model::request question;
    question.method = r.method;
    question.path = r.path;
    const auto mark = r.target.find('?');
    question.query = mark == std::string::npos ? "" : r.target.substr(mark + 1);
    if (const auto account = accounts->account_for(authorization)) question.account = account->uid;
    if (r.has_header("If-Match")) question.if_match = r.header("If-Match");
    question.body = body;
    const auto result = m->answer(question);
    a.status = result.status;
    a.headers.insert(a.headers.end(), result.headers.begin(), result.headers.end());
    if (!result.body.empty()) a.set_body(result.body, "application/json");
  };
  route("", "/v1/data/app/databases/*", serve);
  route("", "/v1/data/user/databases/*", serve);
}

datasync_model& cloud_emulator::datasync() { return *datasync_; }

}  // namespace sarvel::test
