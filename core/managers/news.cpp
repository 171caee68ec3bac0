#include "core/managers/news.hpp"

#include <boost/property_tree/ptree.hpp>

#include <stdexcept>

namespace sarvel::core::detail {

void read_news_icon(news_icon& icon, const boost::property_tree::ptree& tree) {
  icon.type = news_icon_type::disk;
  const std::string type = tree.get<std::string>("type");
  if (type == "custom") {
    icon.type = news_icon_type::custom;
    icon.url_sd = tree.get<std::string>("url_sd");
    icon.url = tree.get<std::string>("url");
  } else if (type == "disk") {
    icon.type = news_icon_type::disk;
  } else if (type == "editor") {
    icon.type = news_icon_type::editor;
  } else if (type == "info") {
    icon.type = news_icon_type::info;
  } else if (type == "none") {
    icon.type = news_icon_type::none;
  }
}

void read_news_button(news_button& button, const boost::property_tree::ptree& tree) {
  button.title = tree.get<std::string>("title");
  button.url = tree.get<std::string>("url");
}

void read_news_block(news_block& block, const boost::property_tree::ptree& tree) {
  block.header = tree.get<std::string>("header");
  block.body = tree.get<std::string>("body");
  block.url = tree.get<std::string>("url");
  read_news_icon(block.icon, tree.get_child("icon"));
  for (const auto& member : tree.get_child("buttons.")) {
    news_button button;
    read_news_button(button, member.second);
    block.buttons.push_back(std::move(button));
  }
}

news::news(const boost::property_tree::ptree& root, const std::string& language) {
  id = root.get<std::int32_t>("news_id");
  read_news_block(menu_block, root.get_child(language + ".menu_block"));
  read_news_block(balloon_block, root.get_child(language + ".balloon_block"));
  const boost::property_tree::ptree* advanced = &root.get_child(language + ".advanced_balloon_block");
  // An item without a block of its own for the advanced balloon shows the balloon's.
  if (advanced->empty()) advanced = &root.get_child(language + ".balloon_block");
  read_news_block(advanced_balloon_block, *advanced);
  if (root.get<std::string>("type") != "classic") throw std::runtime_error("Unknown news type");
  type = 0;
}

}  // namespace sarvel::core::detail
