// The preview road at the sizes a folder of photos reaches: 1,000 previews
// of 1024 x 768 JPEGs for the view of logical size 96, first from the
// emulator (cold) and then from the core's cache (warm), through the
// storage's two workers, the core's preview manager, the frame, the delivery
// on the GUI thread and the image list; and the private bytes per preview
// the 102 x 102 list holds at 500. Beside each, in the same run: 1,000 direct
// GETs of the same links through the core's HTTP client with 10 in flight
// (and the files' 1,000 metadata questions the same way, each preview's first),
// and the same cached files loaded, scaled and added by hand on one and on
// two threads. Beside the rates: the process's CPU time per cold preview and
// per direct GET (the emulator's included), and one preview's steps timed
// alone on one thread.
#include "win/SarvelUploader/content/preview_storage.hpp"

#include "core/engine/tests/emulated_facade.hpp"
#include "core/http/http_client.hpp"
#include "core/http/generic_request_info.hpp"
#include "core/managers/preview_manager.hpp"
#include "tools/cloud_emulator/cloud_emulator.hpp"
#include "tools/cloud_emulator/cloud_tree_model.hpp"
#include "tools/test_support/temp_folder.hpp"
#include "tools/test_support/ui_test_support.hpp"
#include "win/SarvelUploader/content/disk_node_data.hpp"
#include "win/SarvelUploader/content/preview_imaging.hpp"
#include "win/SarvelUploader/content/preview_providers.hpp"
#include "win/SarvelUploader/services/gui_thread_invoker.hpp"
#include "win/SarvelUploader/services/tests/invoker_frame_window.hpp"

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>
#include <commctrl.h>
#include <objidl.h>
#include <gdiplus.h>
#include <psapi.h>

namespace {

using Clock = std::chrono::steady_clock;
using Uploader::DiskNodePtr;

// The run's size and also the divisor of the printed rates and CPU figures. File names, emulator
// entries and nodes are built for exactly this many.
constexpr int Previews = 1000;
// Must not exceed Previews, because main cuts this many nodes from the front of the same vector by
// iterator arithmetic.
constexpr int HeldPreviews = 500;
constexpr int InFlight = 10;
// One token serves the emulator's account, the core's start values and the Authorization header of
// the direct GETs. The emulator is told to require it, so the three must stay equal.
const std::string token = "bench-token", uid = "5001";

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// User and kernel time of every thread of the process (the emulator's too), in seconds.
double ProcessCpu() {
  // A FILETIME counts units of 100 ns in two 32-bit halves, joined here and divided by 1e7: a high
  // half of 0 and a low half of 25,000,000 give 2.5 s. Callers use only the difference of two
  // readings; a failed call reads as 0.
  FILETIME created, exited, kernel, user;
  if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  auto seconds = [](const FILETIME& t) {
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32 | t.dwLowDateTime) / 1e7;
  };
  return seconds(kernel) + seconds(user);
}

// Gives StepTimes an object on which to call DecorateThumbnail. Request is empty because the
// bitmap is handed in directly and nothing has to be fetched.
class FramingProvider : public PreviewProvider {
public:
  void Request(const RequestInfo&) override {}
};

// The steps of one preview from its cached file, each on its own on this
// thread: what the storage's workers spend per picture.
void StepTimes(const std::wstring& file) {
  constexpr int rounds = 200;
  FramingProvider provider;
  provider.SetCompletion(PreviewProvider::Completion());
  Clock::time_point start = Clock::now();
  std::unique_ptr<Gdiplus::Bitmap> image;
  // Each round replaces the previous bitmap, so freeing it is part of the measured time. The last
  // one stays and is the input of the two steps below; if it is null, no step line is printed.
  for (int i = 0; i < rounds; ++i) image = PreviewImaging::LoadBitmapForBox(file, 96, 96);
  const double load = Seconds(start) / rounds;
  if (!image) return;
  start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    RECT placed = {};
    PreviewImaging::FitToBox(image.get(), 96, 96, &placed);
  }
  const double fit = Seconds(start) / rounds;
  start = Clock::now();
  int made = 0;
  // Counts the results that really hold an HBITMAP, so the printed "made" figure shows whether the
  // average describes finished thumbnails or early returns.
  for (int i = 0; i < rounds; ++i)
    if (const auto bitmap = provider.DecorateThumbnail(image.get(), 96, 96)) made += bitmap->m_hBitmap ? 1 : 0;
  const double decorate = Seconds(start) / rounds;
  std::printf("  one preview's steps on one thread: load and decode %.2f ms, fit %.2f ms, fit framed on its"
              " canvas %.2f ms (%d of %d made)\n",
              load * 1e3, fit * 1e3, decorate * 1e3, made, rounds);
}

// Wine reports no PrivateUsage in the process memory counters: the address space is walked then.
std::size_t PrivateBytes() {
  // Zeroed first so that a failed query also leaves PrivateUsage at 0 and leads to the walk below.
  PROCESS_MEMORY_COUNTERS_EX counters = {};
  counters.cb = sizeof counters;
  ::GetProcessMemoryInfo(::GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                         sizeof counters);
  if (counters.PrivateUsage != 0) return counters.PrivateUsage;
  std::size_t total = 0;
  MEMORY_BASIC_INFORMATION region = {};
  // Starts at address 0 and jumps to the end of each region: one at 0x10000 of 0x1000 bytes is
  // followed by a query at 0x11000. Beyond the last user address VirtualQuery returns 0, which
  // ends the loop.
  for (const char* at = nullptr; ::VirtualQuery(at, &region, sizeof region) == sizeof region;
       at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
    // Reserved ranges take no storage, and mapped files and images are not private to the process,
    // so neither is added.
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) total += region.RegionSize;
  }
  return total;
}

// Finds the GDI+ encoder for a MIME type. On false clsid is left as it was, so the caller must
// test the result before saving.
bool EncoderClsid(const wchar_t* mime, CLSID& clsid) {
  UINT count = 0, size = 0;
  Gdiplus::GetImageEncodersSize(&count, &size);
  if (size == 0) return false;
  // The size in bytes is more than count structures, because the strings that MimeType and its
  // neighbours point to lie behind them in the same block. The buffer must therefore live as long
  // as codecs is read.
  std::vector<char> buffer(size);
  auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
  Gdiplus::GetImageEncoders(count, size, codecs);
  for (UINT i = 0; i < count; ++i)
    if (std::wstring(codecs[i].MimeType) == mime) {
      clsid = codecs[i].Clsid;
      return true;
    }
  return false;
}

// A 1024 x 768 photo-like JPEG: gradients, so that the decoder has work.
std::string MakeJpeg() {
  // Filled in 4 x 4 blocks, 256 across and 192 down. An empty string is returned when the encoder,
  // the stream or the save fails, and main then stops the run.
  Gdiplus::Bitmap bitmap(1024, 768, PixelFormat24bppRGB);
  for (int y = 0; y < 768; y += 4)
    for (int x = 0; x < 1024; x += 4) {
      // The divisors keep each channel within a byte: the last block has x = 1020 and y = 764,
      // which gives 255, 254 and 254.
      Gdiplus::SolidBrush brush(Gdiplus::Color(255, static_cast<BYTE>(x / 4), static_cast<BYTE>(y / 3),
                                               static_cast<BYTE>((x + y) / 7)));
      Gdiplus::Graphics(&bitmap).FillRectangle(&brush, x, y, 4, 4);
    }
  CLSID jpeg = {};
  if (!EncoderClsid(L"image/jpeg", jpeg)) return std::string();
  IStream* stream = nullptr;
  // TRUE hands the memory block to the stream, so the Release at the end frees it. The bytes have
  // to be copied out before that.
  if (FAILED(::CreateStreamOnHGlobal(nullptr, TRUE, &stream))) return std::string();
  std::string bytes;
  if (bitmap.Save(stream, &jpeg, nullptr) == Gdiplus::Ok) {
    HGLOBAL memory = nullptr;
    ::GetHGlobalFromStream(stream, &memory);
    const SIZE_T size = ::GlobalSize(memory);
    if (const void* data = ::GlobalLock(memory)) {
      // The block may be larger than what was written into it, so GlobalSize alone could add stray
      // bytes at the end. A seek by zero from the current position reports where the save stopped,
      // and the smaller of the two values is copied.
      ULARGE_INTEGER end = {};
      LARGE_INTEGER zero = {};
      stream->Seek(zero, STREAM_SEEK_CUR, &end);
      bytes.assign(static_cast<const char*>(data), static_cast<std::size_t>(std::min<ULONGLONG>(end.QuadPart, size)));
      ::GlobalUnlock(memory);
    }
  }
  stream->Release();
  return bytes;
}

// A preview that arrived but no longer fits in the list counts neither as held nor as failed, so
// the two fields need not add up to the number of nodes.
struct Road {
  double seconds = 0;
  int held = 0;    // in the list at the end: at most its capacity
  int failed = 0;  // no picture
};

// Asks for every node's preview and waits for the last answer on this thread's loop.
Road RunThroughStorage(PreviewStorage& storage, const std::vector<DiskNodePtr>& nodes, int logical_size) {
  const auto cache = storage.GetPreviewCache(logical_size);
  const auto& list = cache->GetList();
  Clock::time_point last = Clock::now();
  // Each change of the cache moves the end time forward. The callback refers to a local variable,
  // so it has to be replaced by an empty one before this function returns.
  cache->SetChangeCallback([&last] { last = Clock::now(); });
  const Clock::time_point start = Clock::now();
  list->RequestPreviews(nodes, false);
  // Counted before the loop below pumps any message, to show whether the list accepted every node.
  // A shortfall is printed and the run goes on with the rest.
  int asked = 0;
  for (const DiskNodePtr& node : nodes)
    if (list->IsPending(node->data.hash)) ++asked;
  if (asked != static_cast<int>(nodes.size()))
    std::printf("  (%d of %zu asked)\n", asked, nodes.size());
  // The answers are delivered through this thread's message loop, so a plain blocking wait would
  // hold them up. The condition stops at the first node still pending and is met once none is;
  // after ten minutes the wait gives up.
  sarvel::test::ui::pump_until(
      [&] {
        for (const DiskNodePtr& node : nodes)
          if (list->IsPending(node->data.hash)) return false;
        return true;
      },
      std::chrono::minutes(10));
  Road road;
  // Measured to the last change and not to the end of the pumping, so the time the loop takes to
  // notice that nothing is pending stays out of the rate.
  road.seconds = std::chrono::duration<double>(last - start).count();
  for (const DiskNodePtr& node : nodes) {
    if (list->FindPreview(node->data.hash) != -1) ++road.held;
    if (list->IsFailed(node->data.hash)) ++road.failed;
  }
  cache->SetChangeCallback(boost::function<void()>());
  return road;
}

// The direct form: GDI+ load, scale into the box, HBITMAP, image list.
int LoadScaleAdd(const std::vector<std::wstring>& files, std::size_t from, std::size_t step, HIMAGELIST images) {
  int added = 0;
  // Threads share the files by stride without talking to each other: with a step of 2, one takes
  // 0, 2, 4 and the other 1, 3, 5. Files that fail to load or convert are skipped and are missing
  // from the returned count.
  for (std::size_t i = from; i < files.size(); i += step) {
    Gdiplus::Bitmap source(files[i].c_str());
    if (source.GetLastStatus() != Gdiplus::Ok) continue;
    Gdiplus::Bitmap scaled(96, 96, PixelFormat32bppARGB);
    {
      // The Graphics lives in a block of its own so that its drawing is finished before GetHBITMAP
      // reads the bitmap.
      Gdiplus::Graphics graphics(&scaled);
      graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
      // The smaller ratio makes both sides fit. For 1024 x 768 it is min(0.09375, 0.125) =
      // 0.09375, which gives 96 x 72, drawn at x = 0 and y = 12 with transparent bands above and
      // below.
      const double ratio = std::min(96.0 / source.GetWidth(), 96.0 / source.GetHeight());
      const int w = static_cast<int>(source.GetWidth() * ratio), h = static_cast<int>(source.GetHeight() * ratio);
      graphics.DrawImage(&source, (96 - w) / 2, (96 - h) / 2, w, h);
    }
    HBITMAP bitmap = nullptr;
    if (scaled.GetHBITMAP(Gdiplus::Color(0, 0, 0, 0), &bitmap) != Gdiplus::Ok) continue;
    // The image list copies the pixels, so the HBITMAP still belongs to this function and is
    // deleted whether the add worked or not.
    if (ImageList_Add(images, bitmap, nullptr) != -1) ++added;
    ::DeleteObject(bitmap);
  }
  return added;
}

double DirectForm(const std::vector<std::wstring>& files, int threads) {
  std::vector<HIMAGELIST> lists;
  // One list per thread, so the workers need no lock; the atomic count is all they write in
  // common. The lists are made before the clock starts and destroyed after it is read.
  for (int t = 0; t < threads; ++t) lists.push_back(ImageList_Create(96, 96, ILC_COLOR32, 12, 12));
  const Clock::time_point start = Clock::now();
  std::vector<std::thread> workers;
  std::atomic<int> added{0};
  // The thread number is captured by value because the loop goes on changing it. The rest is
  // captured by reference and stays valid because the workers are joined before anything is
  // destroyed.
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      added += LoadScaleAdd(files, static_cast<std::size_t>(t), static_cast<std::size_t>(threads), lists[t]);
    });
  for (auto& worker : workers) worker.join();
  const double seconds = Seconds(start);
  for (HIMAGELIST list : lists) ImageList_Destroy(list);
  if (added != static_cast<int>(files.size()))
    std::printf("  (direct form on %d threads added %d of %zu)\n", threads, added.load(), files.size());
  return seconds;
}

// The same links fetched by the core's HTTP client, 10 at a time, each into a file as the manager does.
double DirectGets(const boost::shared_ptr<sarvel::core::detail::http_client>& client, const std::string& origin,
                  const std::vector<std::string>& links, const boost::filesystem::path& folder, bool to_file = true) {
  // Guards next, done and failed, since completions may come in on the client's own threads while
  // this one waits.
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t next = 0, done = 0, failed = 0;
  std::function<void()> start_next;
  // Takes one link and sends it; its completion calls this function again. It is a std::function
  // declared beforehand so that the lambda can name itself.
  start_next = [&] {
    std::size_t index;
    {
      // The index is claimed under the lock, so no link is fetched twice, and the lock is released
      // before the request is sent. Once the links are used up the call returns and its chain
      // ends.
      std::lock_guard<std::mutex> lock(mutex);
      if (next >= links.size()) return;
      index = next++;
    }
    sarvel::core::http::http_headers headers;
    headers.emplace("Accept-Encoding", "gzip");
    headers.emplace("Authorization", "OAuth " + token);
    auto request = boost::make_shared<sarvel::core::detail::generic_request_info>(
        "GET", origin + links[index], headers, std::string(), false,
        boost::shared_ptr<sarvel::core::detail::transfer_filter>(), false);
    request->full_url = origin + links[index];
    // Named by index, so parallel answers never write to one file: link 7 goes to 7.part. Without
    // to_file the name stays empty.
    const std::string file = to_file ? (folder / (std::to_wstring(index) + L".part")).string() : std::string();
    const sarvel::core::detail::http_client::request_options options(true, file, 5, 0, 0, std::string());
    client->async_request(request, options,
                          [&](const boost::system::error_code& error,
                              const boost::shared_ptr<sarvel::core::detail::generic_response_info>& response) {
                            // The next one first: once the last is counted the waiter
                            // returns and these locals are gone.
                            start_next();
                            std::lock_guard<std::mutex> lock(mutex);
                            // A failed request counts as done as well; otherwise one error would
                            // keep the waiter here until its timeout.
                            ++done;
                            if (error || !response || response->status != 200) ++failed;
                            changed.notify_all();
                          },
                          false);
  };
  const Clock::time_point start = Clock::now();
  // Starts ten chains, each with one request in flight at a time, which keeps the load at ten
  // until the links run out.
  for (int i = 0; i < InFlight; ++i) start_next();
  std::unique_lock<std::mutex> lock(mutex);
  // The wait releases the mutex so that completions can count. The condition is checked first, so
  // an empty list of links returns at once.
  changed.wait_for(lock, std::chrono::minutes(10), [&] { return done == links.size(); });
  const double seconds = Seconds(start);
  if (failed != 0) std::printf("  (direct GETs: %zu of %zu failed)\n", failed, links.size());
  return seconds;
}

// The pictures the core's cache holds, one file each, as the direct form reads them.
std::vector<std::wstring> PhotoFiles(const boost::filesystem::path& folder, const std::string& jpeg) {
  std::vector<std::wstring> files;
  boost::filesystem::create_directories(folder);
  for (int i = 0; i < Previews; ++i) {
    const boost::filesystem::path file = folder / (std::to_wstring(i) + L".jpg");
    HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A file that cannot be created is left out, so the result may be shorter than Previews. The
    // direct form's rates divide by the number of files returned for that reason.
    if (handle == INVALID_HANDLE_VALUE) continue;
    DWORD written = 0;
    ::WriteFile(handle, jpeg.data(), static_cast<DWORD>(jpeg.size()), &written, nullptr);
    ::CloseHandle(handle);
    files.push_back(file.wstring());
  }
  return files;
}

}  // namespace

int main() {
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_WIN95_CLASSES};
  ::InitCommonControlsEx(&controls);
  Gdiplus::GdiplusStartupInput gdiplus_input;
  ULONG_PTR gdiplus = 0;
  Gdiplus::GdiplusStartup(&gdiplus, &gdiplus_input, nullptr);
  // Becomes 1 when a preview failed or the memory run did not hold all 500. The goals for rate,
  // handshakes and memory are only printed and do not change the exit code.
  int status = 0;
  {
    // These objects live in an inner block so that everything holding GDI+ or COM objects is gone
    // before GdiplusShutdown and CoUninitialize. The frame comes first because the invoker is
    // built on its window, and so it is destroyed last.
    InvokerFrameWindow frame(L"SarvelBenchPreviewsFrame");
    GUIThreadInvoker invoker(frame.get());
    sarvel::test::temp_folder folder;
    sarvel::test::cloud_emulator emulator;
    sarvel::test::cloud_account account;
    account.login = "bench";
    account.password = "pw";
    account.uid = uid;
    account.token = token;
    emulator.tree().add_account(account);
    emulator.tree().require_token(token);

    const std::string jpeg = MakeJpeg();
    if (jpeg.empty()) {
      std::printf("bench_previews: no JPEG encoder\n");
      return 1;
    }
    // Every file's preview link answers the photo's JPEG, one shared copy.
    const auto photo = std::make_shared<const std::string>(jpeg);

    DiskNodePtr root = CreateRootNode();
    root->data.owner = root;
    std::vector<DiskNodePtr> nodes;
    for (int i = 0; i < Previews; ++i) {
      const std::string name = "photo" + std::to_string(10000 + i) + ".jpg";
      // The contents differ so that the SHA-256 values do. Previews are looked up by hash, and
      // equal contents would fold the thousand nodes into one entry, although all of them show the
      // same JPEG.
      emulator.tree().put_file(name, "photo content " + std::to_string(i));
      emulator.script_preview_bytes(name, photo);
      Uploader::CDiskNodeData data(name);
      data.isDirectory = false;
      data.hash = emulator.tree().find(name)->sha256;
      data.mediaType = "image";
      DiskNodePtr node = root->AddChild(data);
      node->data.owner = node;
      nodes.push_back(node);
    }

    const auto settings = folder.path() / L"settings", cache_folder = folder.path() / L"previews";
    for (const auto& f : {settings, folder.path() / L"sync", folder.path() / L"tmp", cache_folder,
                          folder.path() / L"direct"})
      boost::filesystem::create_directories(f);
    auto core = sarvel::core::detail::make_emulated_facade(emulator, settings);
    core->configure(sarvel::core::detail::emulated_start_values(token, uid, folder.path() / L"sync", settings,
                                                                folder.path() / L"tmp"));
    core->start(false, false);
    // The folder was just created inside the temporary one, so the first run finds no picture in
    // it. The later runs read what that run left there.
    core->preview_manager()->set_cache_folder(cache_folder);

    std::printf("bench_previews: %d previews of a %zu-byte 1024 x 768 JPEG, logical size 96\n", Previews,
                jpeg.size());

    // Cold: from the emulator.
    emulator.clear_requests();
    // The emulator's counters run on from its start, so the cold run's share is the difference
    // from these readings.
    const auto coldAccepted = emulator.connections_accepted();
    const auto coldHandshakes = emulator.tls_handshakes();
    Road cold;
    const double coldCpu = ProcessCpu();
    {
      // The storage ends with this block and takes its image list with it, while the core and its
      // cache folder stay. The warm run therefore has to load every picture again, but from disk.
      PreviewStorage storage;
      storage.Start(core->preview_manager());
      cold = RunThroughStorage(storage, nodes, 96);
    }
    const double coldCpuPer = (ProcessCpu() - coldCpu) / Previews;
    const auto coldConnections = emulator.connections_accepted() - coldAccepted;
    const auto handshakes = emulator.tls_handshakes() - coldHandshakes;
    std::printf("  cold: %llu connections, %llu TLS handshakes, %.1f per 1,000 previews (goal: at most 20)\n",
                static_cast<unsigned long long>(coldConnections), static_cast<unsigned long long>(handshakes),
                1000.0 * handshakes / Previews);
    // Picks the picture links out of the logged requests by their prefix, leaving out the metadata
    // questions. The direct GETs then fetch the very links the previews used.
    std::vector<std::string> links;
    for (const auto& r : emulator.requests_seen())
      if (r.path.compare(0, std::strlen(sarvel::test::cloud_emulator::preview_link_prefix()),
                         sarvel::test::cloud_emulator::preview_link_prefix()) == 0)
        links.push_back(r.path);
    const double getsCpu = ProcessCpu();
    const double gets = DirectGets(core->http_client(), emulator.https_origin(), links, folder.path() / L"direct");
    const double getsCpuPer = (ProcessCpu() - getsCpu) / links.size();
    // Each preview is first a metadata question of its own; the same questions
    // alone show what the two answers per preview leave of the anchor.
    std::vector<std::string> questions;
    for (const DiskNodePtr& node : nodes)
      questions.push_back("/v1/disk/resources?path=disk%3A%2F" + node->data.name +
                          "&preview_size=96x96&preview_crop=false&limit=0");
    const double asked = DirectGets(core->http_client(), emulator.https_origin(), questions, folder.path(), false);
    std::printf("  cold, through the storage:        %.2f s, %d failed, %d held (%.0f previews/s)\n", cold.seconds,
                cold.failed, cold.held, Previews / cold.seconds);
    std::printf("  anchor, %zu direct GETs, %d in flight: %.2f s (%.0f/s)\n", links.size(), InFlight, gets,
                links.size() / gets);
    // With 1,000 previews in 5 s against 250 direct GETs a second, this prints 200 / 250 = 80 %.
    std::printf("  cold rate against the anchor: %.0f %% (goal: at least 70 %%)\n",
                100.0 * (Previews / cold.seconds) / (links.size() / gets));
    std::printf("  process CPU per preview: %.2f ms cold; per direct GET: %.2f ms\n", coldCpuPer * 1e3,
                getsCpuPer * 1e3);
    // If pictures alone take 2 s and questions alone 2 s, doing both takes 4 s, so at most 2 / 4 =
    // 50 % of the anchor's rate can be reached.
    std::printf("  beside it, %zu metadata GETs alone: %.2f s; a question and a picture per preview reach at most"
                " %.0f %% of the anchor\n",
                questions.size(), asked, 100.0 * gets / (gets + asked));

    // Warm: the core's cache holds every picture.
    {
      std::size_t count = 0, bytes = 0;
      boost::system::error_code error;
      for (boost::filesystem::recursive_directory_iterator it(cache_folder, error), end; !error && it != end;
           it.increment(error))
        if (boost::filesystem::is_regular_file(it->path(), error)) {
          ++count;
          bytes += static_cast<std::size_t>(boost::filesystem::file_size(it->path(), error));
        }
      std::printf("  the core's cache: %zu files, %zu bytes\n", count, bytes);
    }
    Road warm;
    const double warmCpu = ProcessCpu();
    {
      PreviewStorage storage;
      storage.Start(core->preview_manager());
      warm = RunThroughStorage(storage, nodes, 96);
    }
    const double warmCpuPer = (ProcessCpu() - warmCpu) / Previews;
    // Written after the warm run's CPU time was read, so that making these files is not charged to
    // the thumbnails.
    const std::vector<std::wstring> files = PhotoFiles(folder.path() / L"photos", jpeg);
    // The one-thread run is complete before the two-thread run starts, so they do not compete for
    // the processor.
    const double one = DirectForm(files, 1), two = DirectForm(files, 2);
    std::printf("  warm, through the storage:        %.2f s, %d failed, %d held (%.0f thumbnails/s)\n", warm.seconds,
                warm.failed, warm.held, Previews / warm.seconds);
    std::printf("  process CPU per warm thumbnail: %.2f ms\n", warmCpuPer * 1e3);
    std::printf("  anchor, direct form on 1 thread:  %.2f s for %zu files (%.0f/s)\n", one, files.size(),
                files.size() / one);
    std::printf("  anchor, direct form on 2 threads: %.2f s (%.0f/s)\n", two, files.size() / two);
    std::printf("  warm rate against the one-thread anchor: %.2f times (goal: at least 1.0); against two: %.2f\n",
                (Previews / warm.seconds) / (files.size() / one), (Previews / warm.seconds) / (files.size() / two));

    if (!files.empty()) StepTimes(files.front());

    // Memory: the 102 x 102 list holding 500 previews.
    {
      const std::vector<DiskNodePtr> held(nodes.begin(), nodes.begin() + HeldPreviews);
      // Read before the storage exists, so that the image list itself counts towards the cost per
      // preview.
      const std::size_t before = PrivateBytes();
      PreviewStorage storage;
      storage.Start(core->preview_manager());
      const Road road = RunThroughStorage(storage, held, 96);
      // Must be read while the storage is alive, as the end of the block frees the list.
      const std::size_t after = PrivateBytes();
      // The sizes are unsigned, so a shrinking process is taken as 0 instead of wrapping to a huge
      // number. A growth of 20,480,000 bytes over 500 previews is 40,960 each, printed as 40.0
      // KiB.
      const double per = (after > before ? after - before : 0) / static_cast<double>(HeldPreviews);
      std::printf("  memory: %d held of %d, %.1f KiB private bytes per 102 x 102 preview (goal: at most 48 KiB)\n",
                  road.held, HeldPreviews, per / 1024);
      if (road.held != HeldPreviews) status = 1;
    }
    if (cold.failed != 0 || warm.failed != 0) status = 1;
    // The core is shut down while the emulator, the folders and the frame it worked with still
    // exist.
    core->reset();
  }
  Gdiplus::GdiplusShutdown(gdiplus);
  ::CoUninitialize();
  return status;
}
