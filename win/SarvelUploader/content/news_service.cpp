#include "win/SarvelUploader/content/news_service.hpp"

namespace {

// GUI thread only.
NewsService* live_service = nullptr;

}  // namespace

NewsService::NewsService(const boost::shared_ptr<sarvel::core::detail::core_application>& core,
                         const Callback& callback)
    : core_(core), callback_(callback) {
  live_service = this;
}

NewsService::~NewsService() {
  if (live_service == this) live_service = nullptr;
}

NewsService* NewsService::Instance() { return live_service; }

void NewsService::RequestNews() {}
