// PROPFIND /operations of the WebDAV service: the operations in progress,
// answered from the cloud tree.
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/cloud_emulator/json_text.hpp"

namespace sarvel::test {

namespace {

// Builds the body with one response for each operation that has an href. An operation with a
// change_from is listed only while its status is "in-progress"; one without it is listed whatever
// its status.
std::string operations_multistatus(const std::vector<cloud_operation>& operations, bool with_collection) {
  std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:multistatus xmlns:d=\"DAV:\">";
  // The collection's own entry comes first, as a Depth 1 listing includes the resource that was
  // asked for.
  if (with_collection)
    body +=
        "<d:response><d:href>/operations/</d:href><d:propstat><d:status>HTTP/1.1 200 OK</d:status>"
        "<d:prop><d:resourcetype><d:collection/></d:resourcetype></d:prop></d:propstat></d:response>";
  for (const auto& operation : operations) {
    if (operation.href.empty()) continue;  // known to the REST side only
    // A change the disk ran to its end is no longer in progress.
    if (!operation.change_from.empty() && operation.status != "in-progress") continue;
    body += "<d:response><d:href>" + xml_escape(operation.href) +
            "</d:href><d:propstat><d:status>HTTP/1.1 200 OK</d:status><d:prop><method>" +
            xml_escape(operation.method) + "</method><path>" + xml_escape(operation.dav_path.empty() ? operation.path : operation.dav_path) +
            "</path>";
    if (!operation.destination.empty())
      body += "<destination>" + xml_escape(operation.destination) + "</destination>";
    body += "<d:resourcetype/></d:prop></d:propstat></d:response>";
  }
  return body + "</d:multistatus>";
}

}  // namespace

void cloud_emulator::add_operations_routes() {
  cloud_tree_model* model = &tree();
  // The checks run in a fixed order: a bad token gives 401 before a malformed request gives 400,
  // and that comes before the 404 of a disabled service. The route keeps a plain pointer, so the
  // tree must outlive it.
  route("PROPFIND", "/operations", [model](const request_record& r, const std::string& body, answer& a) {
    if (!model->authorized(r.header("Authorization"))) {
      a.status = 401;
      return;
    }
    if (r.header("Depth") != "1" || r.header("Content-Length") != "0" || !body.empty()) {
      a.status = 400;
      a.set_body("Depth 1 and an empty body expected");
      return;
    }
    if (!model->operations_service()) {
      a.status = 404;
      a.set_body("Not found");
      return;
    }
    // Read once, so that status and body follow the same quirk. status_200 changes the status
    // alone, malformed_xml keeps 207 but cuts the body off inside an element, and no_collection
    // drops the first entry.
    const operations_quirk quirk = model->operations_answer_quirk();
    a.status = quirk == operations_quirk::status_200 ? 200 : 207;
    if (quirk == operations_quirk::malformed_xml) {
      a.set_body("<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/operations/", "application/xml");
      return;
    }
    a.set_body(operations_multistatus(model->operations(), quirk != operations_quirk::no_collection),
               "application/xml; charset=utf-8");
  });
}

}  // namespace sarvel::test
