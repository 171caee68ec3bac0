#pragma once
// A news item of the remote configuration ("News"), read for one interface
// language: three presentation blocks, each with its icon and buttons.
#include <boost/property_tree/ptree_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace sarvel::core::detail {

enum class news_icon_type : std::int32_t { custom = 0, disk = 1, editor = 2, info = 3, none = 4 };

struct news_icon {
  news_icon_type type = news_icon_type::disk;
  std::string url_sd;
  std::string url_sd_file;  // the downloaded picture, filled by the news manager
  std::string url;
  std::string url_file;
};

struct news_button {
  std::string title;
  std::string url;
};

struct news_block {
  std::string header;
  std::string body;
  std::string url;
  news_icon icon;
  std::vector<news_button> buttons;
};

// The readers throw the property tree's errors for a missing key or a value
// that does not convert; no partial item is handed out.
void read_news_icon(news_icon& icon, const boost::property_tree::ptree& tree);
void read_news_button(news_button& button, const boost::property_tree::ptree& tree);
void read_news_block(news_block& block, const boost::property_tree::ptree& tree);

class news {
 public:
  // Also throws std::runtime_error "Unknown news type" for any type but
  // "classic".
  news(const boost::property_tree::ptree& root, const std::string& language);

  std::int32_t id = 0;
  std::int32_t type = 0;  // 0: classic
  news_block menu_block;
  news_block balloon_block;
  news_block advanced_balloon_block;
};

}  // namespace sarvel::core::detail
