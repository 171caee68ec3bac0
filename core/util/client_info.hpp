#pragma once
// The record in which the application hands the core its start values and
// its client identity; the identity part becomes the User-Agent text.
#include <cstdint>
#include <map>
#include <string>

namespace sarvel::core::detail {

class ClientInfo {
public:
  ClientInfo();
  ~ClientInfo();

  // "Sarvel " and a one-line JSON object of the identity fields; the token,
  // the uid, the folders and the other start values are never part of it.
  static std::string ToJson(const ClientInfo& info);
  // The application's own identity (its version, ids and test mode) as
  // ToJson writes it; defined by the application, which owns those values.
  static std::string Build();

  // The account; the token is never written to a log.
  std::string token;
  std::string uid;
  // The sync folder, the settings folder, the temporary base and the
  // unlimited-photo folder.
  std::wstring sync_folder;
  std::wstring settings_folder;
  std::wstring tmp_folder;
  std::wstring gallerix_folder;
  // The two bytes of the flag word: the local copy of the unlimited photo
  // store is enabled, and it covers the whole history.
  std::uint8_t gallerix_enabled = 0;
  std::uint8_t gallerix_whole_history = 0;
  std::map<std::string, std::string> options;
  std::string vsn;
  std::string id;
  std::string id2;  // also the install id of the engine
  std::string dstr;
  bool test_mode = false;
  std::string session_id;
  // The REST rollout group, 1 to 10000, or -1 for none.
  std::int32_t group = -1;
};

}  // namespace sarvel::core::detail
