// The text lookup against its minimal direct forms: cached lookups next to a
// hash map of the converted texts, the first use of a language next to
// MultiByteToWideChar of the same literals, and the filling of the table with
// the heap bytes it takes per entry.
#include "win/SarvelUploader/localization/localization.hpp"
#include "win/SarvelUploader/localization/localization_table.hpp"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Heap bytes asked for while counting is on (the table's own, not the allocator's overhead).
bool g_counting = false;
std::size_t g_bytes = 0;
std::size_t g_blocks = 0;

}  // namespace

void* operator new(std::size_t size) {
  if (g_counting) {
    g_bytes += size;
    ++g_blocks;
  }
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr int kRounds = 2000;
constexpr int kFirstUses = 200;

volatile std::size_t g_sink = 0;

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

template <class F>
double Time(F f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return Seconds(std::chrono::steady_clock::now() - start);
}

// Anchor and ours in turns, the best of five each, so that a slow moment
// of a shared machine neither decides nor falls on one side only.
struct Pair {
  double anchor, ours;
};
template <class A, class O>
Pair BestOfTurns(A anchor, O ours) {
  Pair best = {Time(anchor), Time(ours)};
  for (int i = 0; i < 4; ++i) {
    best.anchor = std::min(best.anchor, Time(anchor));
    best.ours = std::min(best.ours, Time(ours));
  }
  return best;
}

const char* Verdict(bool met) { return met ? "met" : "MISSED"; }

std::wstring SystemWide(const char* text) {
  const int length = static_cast<int>(std::strlen(text));
  if (length == 0) return std::wstring();
  const int units = ::MultiByteToWideChar(CP_UTF8, 0, text, length, nullptr, 0);
  std::wstring result(static_cast<std::size_t>(units), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text, length, &result[0], units);
  return result;
}

}  // namespace

int main() {
  const std::string language = Localization::ToUtf8(Localization::GetCurrentLanguage());
  const auto& texts = Localization::StringTable.at(language);
  std::vector<int> ids;
  for (const auto& entry : texts) ids.push_back(entry.first);
  std::sort(ids.begin(), ids.end());
  std::printf("bench_localization: %zu ids, interface language %s\n", ids.size(), language.c_str());

  // Cached lookups after a warm-up, next to a map of the same converted texts.
  std::unordered_map<int, std::wstring> direct;
  for (int id : ids) {
    g_sink = g_sink + Localization::GetString(id).size();
    direct.emplace(id, SystemWide(texts.at(id)));
  }
  const Pair cached = BestOfTurns(
      [&] {
        for (int round = 0; round < kRounds; ++round)
          for (int id : ids) {
            const std::wstring text = direct.find(id)->second;
            g_sink = g_sink + text.size();
          }
      },
      [&] {
        for (int round = 0; round < kRounds; ++round)
          for (int id : ids) g_sink = g_sink + Localization::GetString(id).size();
      });
  const double lookups = static_cast<double>(kRounds) * static_cast<double>(ids.size());
  const double cached_share = cached.anchor / cached.ours;
  std::printf("cached lookups: ours %.0f/s, unordered_map<int, wstring> lookup+copy %.0f/s: %.0f %% of the anchor "
              "(goal >= 67 %%) %s\n",
              lookups / cached.ours, lookups / cached.anchor, 100.0 * cached_share, Verdict(cached_share >= 0.67));

  // The first use of each language: every text converted once into a fresh cache.
  for (const char* code : {"en", "ru", "tr", "uk"}) {
    const auto& own = Localization::StringTable.at(code);
    const std::wstring wide_code(code, code + 2);
    const Pair first = BestOfTurns(
        [&] {
          for (int i = 0; i < kFirstUses; ++i) {
            std::unordered_map<int, std::wstring> converted;
            for (int id : ids) converted.emplace(id, SystemWide(own.at(id)));
            g_sink = g_sink + converted.size();
          }
        },
        [&] {
          for (int i = 0; i < kFirstUses; ++i) {
            Localization::TextCache cache;
            std::wstring cached_language;
            for (int id : ids)
              g_sink = g_sink + Localization::LookUp(Localization::StringTable, cache, cached_language, wide_code, id)
                                    .size();
          }
        });
    std::printf("first use \"%s\": ours %.1f us per language, MultiByteToWideChar into a map %.1f us: %.2f x the "
                "anchor (goal <= 2 x) %s\n",
                code, 1e6 * first.ours / kFirstUses, 1e6 * first.anchor / kFirstUses, first.ours / first.anchor,
                Verdict(first.ours <= 2 * first.anchor));
  }

  // Start-up: the walk into a fresh table, and the heap it takes.
  double fill = 1e9;
  std::size_t entries = 0, bytes = 0, blocks = 0;
  for (int i = 0; i < 5; ++i) {
    g_bytes = g_blocks = 0;
    g_counting = true;
    Localization::TextTable table;
    fill = std::min(fill, Time([&] { Localization::FillStringTable(table); }));
    g_counting = false;
    bytes = g_bytes;
    blocks = g_blocks;
    entries = 0;
    for (const auto& language : table) entries += language.second.size();
  }
  const double per_entry = static_cast<double>(bytes) / static_cast<double>(entries);
  std::printf("start-up: FillStringTable %.1f us for %zu entries; %zu heap bytes in %zu blocks, %.1f bytes per "
              "entry beyond the literals (goal <= 48) %s; rows %zu bytes per entry in read-only data\n",
              1e6 * fill, entries, bytes, blocks, per_entry, Verdict(entries > 0 && per_entry <= 48),
              sizeof(Localization::TextRow));
  return g_sink == 0 ? 1 : 0;
}
