#pragma once
// A proxy's "Proxy-Authenticate" challenge and our answer to it.
#include <map>
#include <set>
#include <string>
#include <boost/shared_ptr.hpp>

namespace sarvel::core::http {

class http_authenticate {
public:
  // Parses at once; never throws. Read the result through valid().
  explicit http_authenticate(const std::string& header);

  bool valid() const { return valid_; }
  const std::string& scheme() const { return scheme_; }
  const std::map<std::string, std::string>& parameters() const { return parameters_; }
  const std::set<std::string>& qop_options() const { return qop_options_; }

private:
  void parse();
  char current() const;
  void advance();
  std::string token();
  std::string quoted_string();
  void skip_white_space();
  void skip_spaces();
  bool at_end() const { return position_ >= text_.size(); }

  std::string text_;
  std::size_t position_ = 0;
  std::string scheme_;
  std::map<std::string, std::string> parameters_;
  std::set<std::string> qop_options_;
  bool valid_ = false;
};

// Answers every valid challenge, whatever its scheme, in the Basic form.
class http_authorization {
public:
  http_authorization() = default;
  void set_challenge(const boost::shared_ptr<http_authenticate>& challenge) { challenge_ = challenge; }
  const boost::shared_ptr<http_authenticate>& challenge() const { return challenge_; }

  // "Basic " + base64(user ":" password); method, uri and body do not change it.
  std::string make_header(const std::string& user, const std::string& password, const std::string& method,
                          const std::string& uri, const std::string& body) const;

private:
  boost::shared_ptr<http_authenticate> challenge_;
};

// Standard alphabet, '=' padding.
std::string base64_encode(const std::string& bytes);

}  // namespace sarvel::core::http
