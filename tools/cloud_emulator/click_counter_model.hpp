#pragma once
// The click counter as the emulator plays it: every GET of
// /click/dtype=sarvel3/<segments>/* it received, taken apart.
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace sarvel::test {

struct click_request {
  std::string target;  // as sent
  // The texts between "/click/dtype=sarvel3/" and the closing "/*", split at
  // each '/', in order and as sent (escaped).
  std::vector<std::string> segments;
  std::string tid, t, uid, ver, iid, iid2, iidsv2, cs;
  bool has_uid = false;
  // The other "name=value" segments, in order, as sent.
  std::vector<std::pair<std::string, std::string>> counters;
  // "cs" is the MD5 hex of the path from "/tid=" up to "/cs=".
  bool checksum_ok = false;
  bool closed = false;  // the path ends with "/*"
  std::string user_agent;

  // The value of a counter; empty when absent.
  std::string counter(const std::string& name) const;
};

// Takes a click path apart; false when it is not one.
bool parse_click_target(const std::string& target, click_request& out);

class click_counter_model {
public:
  std::vector<click_request> requests() const;
  void clear();

  // The endpoint's call.
  void on_click(click_request request);

private:
  mutable std::mutex mutex_;
  std::vector<click_request> requests_;
};

}  // namespace sarvel::test
