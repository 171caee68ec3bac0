#include "core/engine/bench/bench_sync_steps.hpp"

#include "tools/test_support/bench_calls.hpp"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <streambuf>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sarvel::core::detail {

using steps_clock = std::chrono::steady_clock;

namespace {

// Some 40 lines a file up, 15 down: past this (a 100,000-file run) the first files stand
// for all, and the 32-bit process keeps its memory for the engine.
constexpr std::size_t steps_kept_lines_limit = 1000000;

// The owner's id as boost keeps it (set on lock, cleared before unlock), read without a lock.
long steps_mutex_owner(boost::recursive_mutex& mutex) {
  return ::InterlockedCompareExchange(&mutex.locking_thread_id, 0, 0);
}

std::string steps_line_kind(const std::string& text, std::string& file);

}  // namespace

class bench_log_recorder : public std::streambuf {
public:
  struct line {
    steps_clock::time_point at;  // when its first byte came
    long thread = 0;
    bool holding = false;  // its thread held the core mutex then
    double held_before = 0;  // seconds its thread held the mutex since its previous line
    std::string text;
  };

  bench_log_recorder(std::streambuf* next, boost::recursive_mutex& mutex) : next_(next), mutex_(mutex) {}

  void start(long bench_thread) {
    {
      std::lock_guard<std::mutex> lock(guard_);
      lines_.clear();
      held_since_line_.clear();
      held_ = total_ = 0;
      tenths_.clear();
      dropped_ = false;
      bench_thread_ = bench_thread;
      recording_ = true;
    }
    probing_ = true;
    probe_ = std::thread([this] { probe(); });
  }

  void stop() {
    probing_ = false;
    if (probe_.joinable()) probe_.join();
    std::lock_guard<std::mutex> lock(guard_);
    recording_ = false;
  }

  // What the phase left: read once stopped.
  std::vector<line> lines_;
  std::unordered_map<long, double> held_since_line_;  // held by threads that wrote no line after
  double held_ = 0, total_ = 0;
  // Held and probed seconds in each tenth of a second of the phase.
  std::vector<std::pair<double, double>> tenths_;
  long bench_thread_ = 0;
  bool dropped_ = false;

protected:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return next_->pubsync() == 0 ? 0 : traits_type::eof();
    const char c = traits_type::to_char_type(ch);
    take(&c, 1);
    return next_->sputc(c);
  }

  std::streamsize xsputn(const char* s, std::streamsize n) override {
    take(s, n);
    return next_->sputn(s, n);
  }

  int sync() override { return next_->pubsync(); }

private:
  struct open_line {
    bool begun = false;
    line text;
  };

  void take(const char* s, std::streamsize n) {
    const long thread = static_cast<long>(::GetCurrentThreadId());
    const bool holding = steps_mutex_owner(mutex_) == thread;
    std::lock_guard<std::mutex> lock(guard_);
    if (!recording_) return;
    open_line& open = open_[thread];
    for (std::streamsize i = 0; i < n; ++i) {
      if (!open.begun) {
        open.begun = true;
        open.text.at = steps_clock::now();
        open.text.thread = thread;
        open.text.holding = holding;
        auto held = held_since_line_.find(thread);
        open.text.held_before = held == held_since_line_.end() ? 0 : held->second;
        if (held != held_since_line_.end()) held_since_line_.erase(held);
        open.text.text.clear();
      }
      if (s[i] != '\n') {
        open.text.text += s[i];
        continue;
      }
      if (sarvel::test::bench_calls::installed()) {
        std::string file;
        sarvel::test::bench_calls::line_written(steps_line_kind(open.text.text, file));
      }
      if (lines_.size() < steps_kept_lines_limit)
        lines_.push_back(std::move(open.text));
      else
        dropped_ = true;
      open.text = line();
      open.begun = false;
    }
  }

  // Every millisecond or so: who holds the core mutex, and for how long since the last look.
  void probe() {
    const auto first = steps_clock::now();
    auto last = first;
    while (probing_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const auto now = steps_clock::now();
      const double step = std::chrono::duration<double>(now - last).count();
      last = now;
      const long owner = steps_mutex_owner(mutex_);
      std::lock_guard<std::mutex> lock(guard_);
      total_ += step;
      const auto tenth = static_cast<std::size_t>(std::chrono::duration<double>(now - first).count() * 10);
      if (tenths_.size() <= tenth) tenths_.resize(tenth + 1);
      tenths_[tenth].second += step;
      if (owner == 0) continue;
      held_ += step;
      tenths_[tenth].first += step;
      held_since_line_[owner] += step;
    }
  }

  std::streambuf* next_;
  boost::recursive_mutex& mutex_;
  std::mutex guard_;
  bool recording_ = false;
  std::unordered_map<long, open_line> open_;
  std::atomic<bool> probing_{false};
  std::thread probe_;
};

namespace {

// A file of the bench's tree, as the log quotes it ("folder 7/file 1.bin").
bool steps_tree_file(const std::string& path) {
  return path.size() > 4 && path.compare(path.size() - 4, 4, ".bin") == 0 && path[0] != '~' &&
         path.find(':') == std::string::npos;
}

// A line's kind: the tree's file it names becomes <file>, other quoted texts "…",
// words with digits N. `file` gets the file named last.
std::string steps_line_kind(const std::string& text, std::string& file) {
  std::string kind, word;
  file.clear();
  const auto flush_word = [&] {
    bool digits = false;
    for (char c : word) digits = digits || std::isdigit(static_cast<unsigned char>(c));
    kind += digits ? std::string("N") : word;
    word.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      flush_word();
      const std::size_t close = text.find('"', i + 1);
      if (close == std::string::npos) break;
      const std::string quoted = text.substr(i + 1, close - i - 1);
      if (steps_tree_file(quoted)) {
        file = quoted;
        kind += "<file>";
      } else {
        kind += "\"~\"";
      }
      i = close;
    } else if (c == ' ' || c == '<' || c == '>' || c == '(' || c == ')' || c == ',' || c == '=') {
      flush_word();
      kind += c;
    } else {
      word += c;
    }
  }
  flush_word();
  return kind;
}

// One mark of a file's road: the line kind that ends the step named.
struct steps_road_mark {
  const char* step;  // the time from the mark before to this one
  const char* kind;
  const char* also = nullptr;  // another kind that stands for the same mark
};

// In their order on a file's road; a kind listed twice is its first and its second line.
const steps_road_mark steps_up_road[] = {
    {nullptr, "LOCAL <file> list new file"},
    {"listed to digest queue", "Queueing <digest creation for <file>>"},
    {"digest wait + shadow link", "SHADOW \"~\" for <file> created", "SHADOW \"~\" for <file> reused"},
    {"digest start", "DIGEST <file>"},
    {"digest", "DIGEST <file> OK"},
    {"digest completion", "Ending <digest creation for <file>> : finished and removed"},
    {"to upload queue", "Queueing <upload of <file>>"},
    {"upload wait + shadow link", "SHADOW \"~\" for <file> created", "SHADOW \"~\" for <file> reused"},
    {"digest read + PUT start", "PUT <file>"},
    {"pending task", "Queueing <pending <file>>"},
    {"PUT to 100-continue", "PUT <file> N / N"},
    {"body", "PUT <file> N / N"},
    {"answer", "PUT <file> OK"},
    {"upload completion", "Ending <upload of <file>> : finished and removed"},
    {"index confirmation", "REDUCE <file> pending file"},
};
constexpr std::size_t steps_up_ended = 13;

const steps_road_mark steps_down_road[] = {
    {nullptr, "REMOTE <file> list new file N N N"},
    {"listed to download queue", "Queueing <download of <file>>"},
    {"download wait", "GET <file>"},
    {"GET to first byte", "GET <file> N / N"},
    {"body", "GET <file> N / N"},
    {"indexing", "GET <file> indexing completed"},
    {"placing rename", "GET \"~\" renamed to <file>"},
    {"file record", "LOCAL <file> file"},
    {"answer", "GET <file> OK"},
    {"download completion", "Ending <download of <file>> : finished and removed"},
};
constexpr std::size_t steps_down_ended = 9;

double steps_percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t at = std::min(values.size() - 1, static_cast<std::size_t>(share * (values.size() - 1) + 0.5));
  return values[at];
}

void steps_print_spread(const char* phase, const std::string& what, const std::vector<double>& ms) {
  std::printf("%s step %s: median %.1f ms, p90 %.1f ms (%zu files)\n", phase, what.c_str(), steps_percentile(ms, 0.5),
              steps_percentile(ms, 0.9), ms.size());
}

}  // namespace

bench_sync_steps::bench_sync_steps() = default;
bench_sync_steps::~bench_sync_steps() = default;

// SARVEL_BENCH_SYNC_STEPS=0 leaves the log as it is, for the figures without the recording's cost.
void bench_sync_steps::attach(std::ostream& log, boost::recursive_mutex& mutex) {
  const char* given = std::getenv("SARVEL_BENCH_SYNC_STEPS");
  if (given && std::string(given) == "0") return;
  started_ = stopped_ = {};
  sarvel::test::bench_calls::install("SARVEL_BENCH_SYNC_CALLS", &mutex);
  recorder_ = new bench_log_recorder(log.rdbuf(), mutex);
  log.rdbuf(recorder_);
}

void bench_sync_steps::start() {
  if (!recorder_) return;
  started_ = steps_clock::now();
  sarvel::test::bench_calls::start();
  recorder_->start(static_cast<long>(::GetCurrentThreadId()));
}

void bench_sync_steps::stop() {
  if (!recorder_) return;
  recorder_->stop();
  stopped_ = steps_clock::now();
}

void bench_sync_steps::print(bool up, int files) {
  // Nothing to say of a phase that never started.
  if (!recorder_ || files <= 0 || stopped_ <= started_) return;
  const char* phase = up ? "up" : "down";
  const steps_road_mark* road = up ? steps_up_road : steps_down_road;
  const std::size_t marks = up ? std::size(steps_up_road) : std::size(steps_down_road);
  const std::size_t ended = up ? steps_up_ended : steps_down_ended;
  const auto& lines = recorder_->lines_;
  const double phase_s = std::chrono::duration<double>(stopped_ - started_).count();
  const auto seconds_in = [&](steps_clock::time_point t) { return std::chrono::duration<double>(t - started_).count(); };

  // Each file's marks in order; a line that matches no mark from the file's place on is not on its road.
  struct road_times {
    std::vector<steps_clock::time_point> at;
    std::vector<bool> seen;
    std::size_t next = 0;
  };
  std::unordered_map<std::string, road_times> roads;
  // Held time and lines by the kind of the line that the holder wrote next.
  struct kind_figures {
    double held = 0;
    std::size_t lines = 0, holding = 0;
  };
  std::map<std::string, kind_figures> kinds;
  std::string file;
  for (const auto& l : lines) {
    const std::string kind = steps_line_kind(l.text, file);
    auto& k = kinds[kind];
    k.held += l.held_before;
    ++k.lines;
    if (l.holding) ++k.holding;
    if (file.empty()) continue;
    auto& r = roads[file];
    if (r.at.empty()) {
      r.at.resize(marks);
      r.seen.assign(marks, false);
    }
    for (std::size_t m = r.next; m < marks; ++m)
      if (kind == road[m].kind || (road[m].also && kind == road[m].also)) {
        r.at[m] = l.at;
        r.seen[m] = true;
        r.next = m + 1;
        break;
      }
  }

  sarvel::test::bench_calls::print(phase, files);
  // The mutex: its share of the phase and per file.
  const double share = recorder_->total_ > 0 ? recorder_->held_ / recorder_->total_ : 0;
  std::printf("%s core mutex held: %.1f %% of the phase, %.2f ms a file; outside: %.2f ms a file\n", phase,
              share * 100, share * phase_s * 1000 / files, (1 - share) * phase_s * 1000 / files);

  // The steps, each from the mark before that the file's road has.
  for (std::size_t m = 1; m < marks; ++m) {
    std::vector<double> ms;
    for (const auto& r : roads) {
      if (!r.second.seen[m]) continue;
      for (std::size_t p = m; p-- > 0;)
        if (r.second.seen[p]) {
          ms.push_back(std::chrono::duration<double, std::milli>(r.second.at[m] - r.second.at[p]).count());
          break;
        }
    }
    steps_print_spread(phase, road[m].step, ms);
  }
  std::vector<double> whole, slot, endings, beginnings;
  const std::size_t slot_from = up ? 7 : 2;
  for (const auto& r : roads) {
    if (!r.second.seen[ended]) continue;
    endings.push_back(seconds_in(r.second.at[ended]) * 1000);
    if (r.second.seen[0]) beginnings.push_back(seconds_in(r.second.at[0]) * 1000);
    if (r.second.seen[0])
      whole.push_back(std::chrono::duration<double, std::milli>(r.second.at[ended] - r.second.at[0]).count());
    if (r.second.seen[slot_from])
      slot.push_back(std::chrono::duration<double, std::milli>(r.second.at[ended] - r.second.at[slot_from]).count());
  }
  steps_print_spread(phase, "whole road (listed to ended)", whole);
  steps_print_spread(phase, up ? "upload slot (its shadow link to ended)" : "download slot (GET to ended)", slot);
  std::sort(endings.begin(), endings.end());
  std::vector<double> gaps;
  for (std::size_t i = 1; i < endings.size(); ++i) gaps.push_back(endings[i] - endings[i - 1]);
  if (endings.size() > 1) {
    std::printf("%s between one file's ending and the next: median %.1f ms, p90 %.1f ms, mean %.2f ms (%zu files)\n",
                phase, steps_percentile(gaps, 0.5), steps_percentile(gaps, 0.9),
                (endings.back() - endings.front()) / static_cast<double>(endings.size() - 1), endings.size());
    std::printf("%s files ended from %.2f s to %.2f s of the phase's %.2f s\n", phase, endings.front() / 1000,
                endings.back() / 1000, phase_s);
    // The share while files move: from the first listed to the last ended.
    const double from = beginnings.empty() ? 0 : *std::min_element(beginnings.begin(), beginnings.end()) / 1000;
    const auto& tenths = recorder_->tenths_;
    double in_held = 0, in_total = 0;
    for (std::size_t t = static_cast<std::size_t>(from * 10);
         t < tenths.size() && t <= static_cast<std::size_t>(endings.back() / 100); ++t) {
      in_held += tenths[t].first;
      in_total += tenths[t].second;
    }
    if (in_total > 0)
      std::printf("%s core mutex held while files move (%.2f s to %.2f s): %.1f %%, %.2f ms a file; outside: %.2f ms "
                  "a file\n",
                  phase, from, endings.back() / 1000, in_held / in_total * 100, in_held * 1000 / files,
                  (in_total - in_held) * 1000 / files);
  }

  // The held time by what its holder logged next, the largest first.
  std::vector<std::pair<std::string, kind_figures>> sorted(kinds.begin(), kinds.end());
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return a.second.held > b.second.held; });
  double unlined = 0, polls = 0;
  for (const auto& t : recorder_->held_since_line_) (t.first == recorder_->bench_thread_ ? polls : unlined) += t.second;
  const double held = recorder_->held_;
  const auto held_share = [&](double s) { return held > 0 ? s / held * 100 : 0.0; };
  double rest = 0;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const auto& k = sorted[i].second;
    if (i >= 12 || k.held <= 0) {
      rest += k.held;
      continue;
    }
    std::printf("%s core mutex held before the line \"%s\": %.2f ms a file (%.1f %% of held; %zu lines, %.0f %% "
                "written holding it)\n",
                phase, sorted[i].first.c_str(), k.held * 1000 / files, held_share(k.held), k.lines,
                100.0 * k.holding / k.lines);
  }
  std::printf("%s core mutex held before other lines: %.2f ms a file (%.1f %% of held)\n", phase, rest * 1000 / files,
              held_share(rest));
  std::printf("%s core mutex held with no line after: %.2f ms a file (%.1f %% of held); by the bench's polls: %.2f "
              "ms a file\n",
              phase, unlined * 1000 / files, held_share(unlined), polls * 1000 / files);
  if (recorder_->dropped_)
    std::printf("%s steps: only the first %zu log lines were kept\n", phase, lines.size());
  std::fflush(stdout);
  recorder_->lines_.clear();
  recorder_->lines_.shrink_to_fit();
}

}  // namespace sarvel::core::detail
