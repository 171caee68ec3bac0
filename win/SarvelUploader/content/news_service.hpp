#pragma once
// Stands for the process-wide news service until the content services build
// it: it keeps the facade and the callback; no news arrives yet.
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

namespace sarvel::core::detail {
class core_application;
}

struct NewsItem {
  std::uint32_t id = 0;
  std::wstring title;
  std::wstring text;
};

class NewsService {
public:
  using Callback = boost::function<bool(const boost::shared_ptr<NewsItem>&)>;

  NewsService(const boost::shared_ptr<sarvel::core::detail::core_application>& core, const Callback& callback);
  ~NewsService();
  NewsService(const NewsService&) = delete;
  NewsService& operator=(const NewsService&) = delete;

  // The live service, null when none.
  static NewsService* Instance();

  void RequestNews();
  // Empty while there is no news.
  boost::shared_ptr<NewsItem> GetCurrentItem() const { return current_; }

private:
  boost::shared_ptr<sarvel::core::detail::core_application> core_;
  Callback callback_;
  boost::shared_ptr<NewsItem> current_;
};
