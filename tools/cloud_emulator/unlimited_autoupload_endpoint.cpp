// PUT /v1/case/disk/unlimited-autoupload/set-state: the switch of the
// unlimited photo upload, which /v1/disk then reports.
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"

namespace sarvel::test {

// The whole header is compared, case included, with "OAuth " plus each token. A header that
// matches no account sets one flag shared by all such callers.
void cloud_tree_model::set_unlimited_autoupload(const std::string& authorization, bool enabled) {
  std::lock_guard<change_mutex> lock(mutex_);
  for (auto& account : accounts_)
    if (authorization == "OAuth " + account.token) {
      account.unlimited_upload = enabled;
      return;
    }
  unlimited_autoupload_without_account_ = enabled;
}

// Uses the same lookup as the setter, so a header without an account reads back what any other
// unmatched header last set.
bool cloud_tree_model::unlimited_autoupload(const std::string& authorization) const {
  std::lock_guard<change_mutex> lock(mutex_);
  for (const auto& account : accounts_)
    if (authorization == "OAuth " + account.token) return account.unlimited_upload;
  return unlimited_autoupload_without_account_;
}

void cloud_emulator::add_unlimited_autoupload_routes() {
  // The handler keeps this raw pointer, so the model must live as long as the route can be called.
  cloud_tree_model* model = &tree();
  route("PUT", "/v1/case/disk/unlimited-autoupload/set-state",
        [model](const request_record& r, const std::string& body, answer& a) {
          a.gzip_when_accepted = true;
          const std::string authorization = r.header("Authorization");
          // Checked before the body: an unauthorized request with a malformed body gets 401, not
          // 400, and changes nothing.
          if (!model->authorized(authorization)) {
            a.status = 401;
            a.set_body("{\"message\":\"Не авторизован.\",\"description\":\"Unauthorized\",\"error\":\"UnauthorizedError\"}",
                       "application/json");
            return;
          }
          // The client's two texts only: anything else is a fault worth seeing.
          const bool on = body == "{\"activate\": true}";
          // `on` is false for the deactivating text and for any other text, hence this second
          // comparison. Both compare bytes, so {"activate":true} without the space gets 400.
          if (!on && body != "{\"activate\": false}") {
            a.status = 400;
            a.set_body("{\"message\":\"Ошибка проверки поля \\\"activate\\\".\",\"description\":\"activate\","
                       "\"error\":\"FieldValidationError\"}",
                       "application/json");
            return;
          }
          model->set_unlimited_autoupload(authorization, on);
          a.set_body(std::string("{\"unlimited_autoupload_enabled\":") + (on ? "true" : "false") + "}",
                     "application/json");
        });
}

}  // namespace sarvel::test
