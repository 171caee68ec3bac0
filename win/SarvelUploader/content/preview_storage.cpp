#include "win/SarvelUploader/content/preview_storage.hpp"

#include "core/managers/preview_manager.hpp"
#include "win/SarvelUploader/content/preview_imaging.hpp"
#include "win/SarvelUploader/services/gui_thread_invoker.hpp"
#include "win/SarvelUploader/util/system_utils.hpp"

#include <boost/bind/bind.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/mutex.hpp>

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>

#include <objidl.h>  // GDI+ needs it; the lean Windows headers leave it out
#include <gdiplus.h>
#include <ole2.h>

namespace {

constexpr int WorkerCount = 2;
// Answers the core still owes before a chain waits for one: enough to keep
// its downloads busy and a queue behind them, few enough that cancelling the
// storage's queues still takes effect.
constexpr std::size_t MostCoreAnswersDue = 2 * sarvel::core::detail::preview_manager_impl::most_in_flight;
constexpr const char* DeliveryKey = "PreviewStorage::onRequestComplete";

}  // namespace

// What the workers and the core's threads reach. Jobs run only while the
// workers live, and the storage joins them before it lets go of this; the
// core's late answers and the GUI deliveries hold it weakly.
class PreviewStorage::Engine : public boost::enable_shared_from_this<Engine> {
public:
  using BitmapPtr = PreviewProvider::BitmapPtr;

  explicit Engine(PreviewStorage* owner) : owner_(owner) {}

  void Start(const CorePreviews::Manager& manager);
  void RemoveCoreListener();
  void Stop();
  void ReleaseManager();
  bool IsRunning() const { return !workers_.empty(); }
  void Detach() { owner_ = nullptr; }

  void AddRequests(const std::vector<RequestInfo>& requests);
  void CancelRequests(bool background);

private:
  void WorkerLoop();
  void PostNextRequest();
  void ProcessNextRequest();
  void RequestFromCore(const RequestInfo& request);
  static std::string DueKey(const RequestInfo& request);
  void OnShellPreviewDone(const RequestInfo& request, const BitmapPtr& bitmap);
  void OnRequestComplete(const RequestInfo& request, const BitmapPtr& bitmap);
  static void OnShellPreviewDoneWeak(const boost::weak_ptr<Engine>& weak, const RequestInfo& request,
                                     const BitmapPtr& bitmap);
  static void OnRequestCompleteWeak(const boost::weak_ptr<Engine>& weak, const RequestInfo& request,
                                    const BitmapPtr& bitmap);
  static void OnPreviewInfoWeak(const boost::weak_ptr<Engine>& weak,
                                const boost::shared_ptr<sarvel::core::detail::preview_info>& info);
  static void HandlePreviewInfo(const boost::weak_ptr<Engine>& weak,
                                const boost::shared_ptr<sarvel::core::detail::preview_info>& info,
                                std::uint64_t notice);
  void CompleteInOrder(std::uint64_t notice, const RequestInfo& request, const BitmapPtr& bitmap);
  static void DeliverResults(const boost::weak_ptr<Engine>& weak);
  void Deliver();

  boost::asio::io_service io_;
  std::unique_ptr<boost::asio::io_service::work> work_;
  boost::mutex mutex_;
  std::vector<std::unique_ptr<boost::thread>> workers_;
  CorePreviews core_;
  ShellPreviews shell_;
  std::deque<RequestInfo> visible_;
  std::deque<RequestInfo> background_;
  std::vector<std::pair<RequestInfo, BitmapPtr>> completed_;
  // Requests the core took without answering at once, by key and size.
  std::set<std::string> core_due_;
  // The core's notifications are numbered as they come (one at a time, on
  // its strand) and framed on both workers; their results complete in that
  // order, each once those before it have.
  std::uint64_t notices_ = 0;
  std::uint64_t next_to_complete_ = 0;
  std::map<std::uint64_t, std::pair<RequestInfo, BitmapPtr>> framed_;
  // GUI thread only; cleared when the storage goes.
  PreviewStorage* owner_;
};

void PreviewStorage::Engine::Start(const CorePreviews::Manager& manager) {
  if (IsRunning()) return;
  const boost::weak_ptr<Engine> weak = shared_from_this();
  std::uint64_t listener = 0;
  if (manager) listener = manager->add_listener(boost::bind(&Engine::OnPreviewInfoWeak, weak, boost::placeholders::_1));
  core_.SetManager(manager, listener);
  shell_.SetCompletion(boost::bind(&Engine::OnShellPreviewDoneWeak, weak, boost::placeholders::_1, boost::placeholders::_2));
  core_.SetCompletion(boost::bind(&Engine::OnRequestCompleteWeak, weak, boost::placeholders::_1, boost::placeholders::_2));
  io_.restart();
  work_.reset(new boost::asio::io_service::work(io_));
  for (int i = 0; i < WorkerCount; ++i) workers_.emplace_back(new boost::thread(&Engine::WorkerLoop, this));
}

void PreviewStorage::Engine::RemoveCoreListener() {
  if (core_.GetManager() && core_.GetListenerId()) core_.GetManager()->remove_listener(core_.GetListenerId());
  core_.SetManager(core_.GetManager(), 0);
}

void PreviewStorage::Engine::Stop() {
  work_.reset();
  io_.stop();
  // A shell call in progress ends first; the GUI thread keeps answering what workers send it.
  for (auto& worker : workers_) JoinHandlingSentMessages(*worker);
  workers_.clear();
  boost::mutex::scoped_lock lock(mutex_);
  visible_.clear();
  background_.clear();
  completed_.clear();
  core_due_.clear();
  // Notifications whose framing was dropped with the job queue would hold back every later one.
  framed_.clear();
  next_to_complete_ = notices_;
}

void PreviewStorage::Engine::ReleaseManager() {
  // Only the workers, joined by now, read the manager; an answer still on a
  // core thread reaches the completion, which stays until the engine goes.
  core_.ReleaseManager();
}

void PreviewStorage::Engine::WorkerLoop() {
  Util::SetThreadName("Disk.GUI.PreviewStorage Thread");
  const HRESULT ole = ::OleInitialize(nullptr);
  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR token = 0;
  const bool gdiplus = Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok;
  io_.run();
  if (gdiplus) Gdiplus::GdiplusShutdown(token);
  if (SUCCEEDED(ole)) ::OleUninitialize();
}

void PreviewStorage::Engine::AddRequests(const std::vector<RequestInfo>& requests) {
  {
    boost::mutex::scoped_lock lock(mutex_);
    for (const RequestInfo& request : requests) (request.background ? background_ : visible_).push_back(request);
  }
  // One chain per worker that has something to take: a single chain of
  // answers given at once (the core's cache) would keep the second worker idle.
  const std::size_t chains = std::min<std::size_t>(WorkerCount, std::max<std::size_t>(1, requests.size()));
  for (std::size_t i = 0; i < chains; ++i) PostNextRequest();
}

void PreviewStorage::Engine::CancelRequests(bool background) {
  boost::mutex::scoped_lock lock(mutex_);
  (background ? background_ : visible_).clear();
}

void PreviewStorage::Engine::PostNextRequest() { io_.post(boost::bind(&Engine::ProcessNextRequest, this)); }

void PreviewStorage::Engine::ProcessNextRequest() {
  RequestInfo request;
  {
    boost::mutex::scoped_lock lock(mutex_);
    std::deque<RequestInfo>& queue = !visible_.empty() ? visible_ : background_;
    if (queue.empty()) return;
    request = std::move(queue.front());
    queue.pop_front();
  }
  if (!request.localPath.empty())
    shell_.Request(request);
  else
    RequestFromCore(request);
}

std::string PreviewStorage::Engine::DueKey(const RequestInfo& request) {
  return request.key + "|" + std::to_string(request.width) + "x" + std::to_string(request.height);
}

void PreviewStorage::Engine::RequestFromCore(const RequestInfo& request) {
  const std::string due = DueKey(request);
  {
    boost::mutex::scoped_lock lock(mutex_);
    core_due_.insert(due);
  }
  // An answer given at once, or on a core thread meanwhile, has already
  // continued the chain through its completion.
  core_.Request(request);
  bool go_on = false;
  {
    boost::mutex::scoped_lock lock(mutex_);
    go_on = core_due_.count(due) != 0 && core_due_.size() < MostCoreAnswersDue;
  }
  // A download frees the worker at once: the chain goes on instead of
  // waiting for the answer, so the core has several to fetch.
  if (go_on) PostNextRequest();
}

void PreviewStorage::Engine::OnShellPreviewDoneWeak(const boost::weak_ptr<Engine>& weak, const RequestInfo& request,
                                                    const BitmapPtr& bitmap) {
  if (const auto engine = weak.lock()) engine->OnShellPreviewDone(request, bitmap);
}

void PreviewStorage::Engine::OnShellPreviewDone(const RequestInfo& request, const BitmapPtr& bitmap) {
  if (bitmap)
    OnRequestComplete(request, bitmap);
  else
    RequestFromCore(request);  // no shell thumbnail: the cloud's preview
}

void PreviewStorage::Engine::OnRequestCompleteWeak(const boost::weak_ptr<Engine>& weak, const RequestInfo& request,
                                                   const BitmapPtr& bitmap) {
  if (const auto engine = weak.lock()) engine->OnRequestComplete(request, bitmap);
}

void PreviewStorage::Engine::OnPreviewInfoWeak(const boost::weak_ptr<Engine>& weak,
                                               const boost::shared_ptr<sarvel::core::detail::preview_info>& info) {
  const auto engine = weak.lock();
  if (!engine || !info) return;
  std::uint64_t notice = 0;
  {
    boost::mutex::scoped_lock lock(engine->mutex_);
    notice = engine->notices_++;
  }
  // Decoding and framing go to the workers: on the core's thread they would
  // hold back its downloads.
  engine->io_.post(boost::bind(&Engine::HandlePreviewInfo, weak, info, notice));
}

void PreviewStorage::Engine::HandlePreviewInfo(const boost::weak_ptr<Engine>& weak,
                                               const boost::shared_ptr<sarvel::core::detail::preview_info>& info,
                                               std::uint64_t notice) {
  const auto engine = weak.lock();
  if (!engine) return;
  // Its place in the order is taken whatever the answer.
  const std::pair<RequestInfo, BitmapPtr> answer = engine->core_.Answer(*info);
  engine->CompleteInOrder(notice, answer.first, answer.second);
}

void PreviewStorage::Engine::CompleteInOrder(std::uint64_t notice, const RequestInfo& request, const BitmapPtr& bitmap) {
  std::size_t ready = 0;
  {
    boost::mutex::scoped_lock lock(mutex_);
    // A notice from before the last stop belongs to no running chain.
    if (notice < next_to_complete_) return;
    framed_.emplace(notice, std::make_pair(request, bitmap));
    // Moved to the completed list under the one lock, so that no later
    // notice can get there before them.
    for (auto it = framed_.find(next_to_complete_); it != framed_.end(); it = framed_.find(next_to_complete_)) {
      core_due_.erase(DueKey(it->second.first));
      completed_.push_back(std::move(it->second));
      framed_.erase(it);
      ++next_to_complete_;
      ++ready;
    }
  }
  if (ready == 0) return;
  GUIThreadInvoker::Post(boost::bind(&Engine::DeliverResults, boost::weak_ptr<Engine>(shared_from_this())), DeliveryKey);
  for (std::size_t i = 0; i < ready; ++i) PostNextRequest();
}

void PreviewStorage::Engine::OnRequestComplete(const RequestInfo& request, const BitmapPtr& bitmap) {
  {
    boost::mutex::scoped_lock lock(mutex_);
    completed_.emplace_back(request, bitmap);
    core_due_.erase(DueKey(request));
  }
  // While one delivery waits the invoker drops the next: it serves them all.
  GUIThreadInvoker::Post(boost::bind(&Engine::DeliverResults, boost::weak_ptr<Engine>(shared_from_this())), DeliveryKey);
  PostNextRequest();
}

void PreviewStorage::Engine::DeliverResults(const boost::weak_ptr<Engine>& weak) {
  if (const auto engine = weak.lock()) engine->Deliver();
}

void PreviewStorage::Engine::Deliver() {
  std::vector<std::pair<RequestInfo, BitmapPtr>> items;
  {
    boost::mutex::scoped_lock lock(mutex_);
    items.swap(completed_);
  }
  if (!owner_) return;
  for (const auto& item : items) {
    const RequestInfo& result = item.first;
    const boost::shared_ptr<PreviewList> list = owner_->FindList(SIZE{result.width, result.height});
    if (!list || list->IsSmall()) continue;
    if (!list->TakePending(result.key)) continue;
    const BitmapPtr& bitmap = item.second;
    if (!bitmap) continue;
    if (!bitmap->m_hBitmap) {
      if (result.rememberFailure) list->AddFailed(result.key);
      continue;
    }
    // Trimming only after the add would leave the list one picture above what its views hold.
    if (!result.background && list->FindPreview(result.key) == -1) list->MakeRoom();
    const int index = list->StorePreview(result.key, bitmap->m_hBitmap);
    list->NotifyCaches(result.key, index, result.background);
  }
}

PreviewStorage::PreviewStorage() : engine_(boost::make_shared<Engine>(this)) {}

PreviewStorage::~PreviewStorage() {
  engine_->RemoveCoreListener();
  engine_->Stop();
  engine_->Detach();
  engine_->ReleaseManager();
  for (const auto& weak : lists_)
    if (const auto list = weak.lock()) list->DetachStorage();
  // A core thread may still be inside an answer; the engine, its frame and
  // completions go when it lets go, and it finds no owner to deliver to.
  engine_.reset();
}

SIZE PreviewStorage::ScaledIconSize(int logical_size) {
  SIZE size = PreviewImaging::ScaleSize(logical_size, logical_size);
  // The frame takes 3 pixels on every side; the small list never shows previews.
  if (logical_size != 16) {
    size.cx += 6;
    size.cy += 6;
  }
  return size;
}

boost::shared_ptr<PreviewList> PreviewStorage::FindList(SIZE icon_size) {
  lists_.erase(std::remove_if(lists_.begin(), lists_.end(), [](const boost::weak_ptr<PreviewList>& weak) { return weak.expired(); }),
               lists_.end());
  for (const auto& weak : lists_) {
    const auto list = weak.lock();
    if (!list) continue;
    const SIZE size = list->GetIconSize();
    if (size.cx == icon_size.cx && size.cy == icon_size.cy) return list;
  }
  return boost::shared_ptr<PreviewList>();
}

boost::shared_ptr<PreviewCache> PreviewStorage::GetPreviewCache(int logical_size) {
  const SIZE size = ScaledIconSize(logical_size);
  boost::shared_ptr<PreviewList> list = FindList(size);
  if (!list) {
    list = PreviewList::Create(this, size, logical_size == 16);
    if (!list) return boost::shared_ptr<PreviewCache>();
    lists_.push_back(list);
  }
  return PreviewCache::Create(list);
}

void PreviewStorage::AddRequests(const std::vector<RequestInfo>& requests) { engine_->AddRequests(requests); }

void PreviewStorage::CancelRequests(bool background) { engine_->CancelRequests(background); }

void PreviewStorage::Start(const boost::shared_ptr<sarvel::core::detail::preview_manager>& manager) {
  engine_->Start(manager);
}

void PreviewStorage::StopCoreProvider() {
  // The listener goes first, then the workers that might be inside the manager.
  engine_->RemoveCoreListener();
  engine_->Stop();
  engine_->ReleaseManager();
}

bool PreviewStorage::IsStopped() const { return !engine_->IsRunning(); }

void PreviewStorage::Stop() { engine_->Stop(); }
