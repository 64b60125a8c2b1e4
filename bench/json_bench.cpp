// Parsing and writing a 1 MB array of records, against nlohmann/json on the same input.
// Run: build/bench/avno_json_bench

#include <benchmark/benchmark.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "libs/json/schema.h"

namespace {

struct Place {
  std::string city;
  double lat = 0;
  double lon = 0;
};

// The fields cover the JSON kinds that cost differently: plain and escaped text, integers, a
// double, a bool, an array, an optional and a nested record. A field added here must also go into
// the schema and both nlohmann functions below, or the two libraries no longer do the same work.
struct Entry {
  std::string id;
  std::string title;
  std::int64_t created_at_ms = 0;
  std::uint32_t version = 0;
  double score = 0;
  bool done = false;
  std::vector<std::string> tags;
  std::optional<std::string> note;
  Place place;
};

// The Tag<Place> argument carries no data and selects the overload by type. The schema is a
// function-local static, so it is built once and the returned reference stays valid for the whole
// run.
const avno::json::RecordSchema& json_schema(avno::json::Tag<Place>) {
  using avno::json::field;
  static const avno::json::RecordSchema s{
      .name = "Place",
      .fields = {field<&Place::city>("city"), field<&Place::lat>("lat"), field<&Place::lon>("lon")}};
  return s;
}

const avno::json::RecordSchema& json_schema(avno::json::Tag<Entry>) {
  using avno::json::field;
  static const avno::json::RecordSchema s{
      .name = "Entry",
      .fields = {field<&Entry::id>("id"), field<&Entry::title>("title"),
                 field<&Entry::created_at_ms>("created_at_ms"), field<&Entry::version>("version"),
                 field<&Entry::score>("score"), field<&Entry::done>("done"),
                 field<&Entry::tags>("tags"), field<&Entry::note>("note"),
                 field<&Entry::place>("place")}};
  return s;
}

// nlohmann/json finds these free functions by argument-dependent lookup, so they must stay in the
// same namespace as the records.
void to_json(nlohmann::json& j, const Place& p) { j = nlohmann::json{{"city", p.city}, {"lat", p.lat}, {"lon", p.lon}}; }
void from_json(const nlohmann::json& j, Place& p) {
  j.at("city").get_to(p.city);
  j.at("lat").get_to(p.lat);
  j.at("lon").get_to(p.lon);
}
void to_json(nlohmann::json& j, const Entry& e) {
  // A missing note is written as an explicit null, not left out, because from_json looks the key
  // up with at(), which throws when a key is absent.
  j = nlohmann::json{{"id", e.id},         {"title", e.title}, {"created_at_ms", e.created_at_ms},
                     {"version", e.version}, {"score", e.score}, {"done", e.done},
                     {"tags", e.tags},     {"note", e.note ? nlohmann::json(*e.note) : nlohmann::json()},
                     {"place", e.place}};
}
void from_json(const nlohmann::json& j, Entry& e) {
  j.at("id").get_to(e.id);
  j.at("title").get_to(e.title);
  j.at("created_at_ms").get_to(e.created_at_ms);
  j.at("version").get_to(e.version);
  j.at("score").get_to(e.score);
  j.at("done").get_to(e.done);
  j.at("tags").get_to(e.tags);
  // A null leaves e.note as it was, which is empty for the freshly made entries of a vector read.
  if (const auto& n = j.at("note"); !n.is_null()) e.note = n.get<std::string>();
  j.at("place").get_to(e.place);
}

// About 1 MB of compact JSON text: an array of entries with text, escapes, numbers and nesting.
const std::vector<Entry>& entries() {
  // Built on the first call and shared by every benchmark after that. The benchmarks reach it
  // before their timed loops, so generation is not measured.
  static const std::vector<Entry> out = [] {
    std::vector<Entry> v;
    // The fixed seed gives the same sequence of values in each run. The shift drops the low 33
    // bits, which are the weak ones of this kind of generator: the lowest bit of seed just
    // alternates, so `% 2` on it would give done true, false, true, false.
    std::uint64_t seed = 12345;
    auto next = [&seed] {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      return seed >> 33;
    };
    std::size_t bytes = 0;
    // Stops at the first entry that reaches 1,048,576 bytes, so the text runs over by less than
    // one entry.
    while (bytes < (1u << 20)) {
      Entry e;
      e.id = avno::json::Uuid{}.to_string();
      e.id[0] = static_cast<char>('a' + next() % 6);
      // The quotes must be escaped on writing, and the two bytes of the accented letter take the
      // parsers off their plain ASCII path.
      e.title = "Buy milk \"fresh\" at caf\xc3\xa9 #" + std::to_string(next() % 100000);
      e.created_at_ms = static_cast<std::int64_t>(1700000000000 + next() % 100000000);
      e.version = static_cast<std::uint32_t>(next() % 1000);
      // Dividing by 997 gives doubles with long decimal expansions (100 / 997.0 is 0.1003009...),
      // except for multiples of 997, so number reading and writing get real work.
      e.score = static_cast<double>(next() % 100000) / 997.0;
      e.done = next() % 2 == 0;
      e.tags = {"home", "errand", "tag" + std::to_string(next() % 50)};
      if (next() % 3 == 0) e.note = "line one\nline two\twith tab";
      e.place = Place{"Z\xc3\xbcrich", 47.3769, 8.5417};
      // The entry is serialised once just to learn its size; the extra byte is its comma. For n
      // entries the compact array has n - 1 commas and two brackets, so the sum is one byte short
      // of the real text.
      bytes += avno::json::to_text(e).size() + 1;
      v.push_back(std::move(e));
    }
    return v;
  }();
  return out;
}

// Both parsers read this one text, so their bytes per second compare directly.
const std::string& input_text() {
  static const std::string text = avno::json::to_text(entries());
  return text;
}

void BM_ParseValue_Avno(benchmark::State& state) {
  const std::string& text = input_text();
  for (auto _ : state) {
    // The parsed value dies at the end of each pass, so freeing it is part of the measured time,
    // here and on the nlohmann side.
    auto v = avno::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseValue_Avno);

void BM_ParseValue_Nlohmann(benchmark::State& state) {
  const std::string& text = input_text();
  for (auto _ : state) {
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseValue_Nlohmann);

void BM_ReadRecords_Avno(benchmark::State& state) {
  const std::string& text = input_text();
  for (auto _ : state) {
    auto v = avno::json::from_text<std::vector<Entry>>(text);
    // A failed read is reported as an error with its message, not as a plain throughput figure.
    if (!v) state.SkipWithError(v.error().text().c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadRecords_Avno);

void BM_ReadRecords_Nlohmann(benchmark::State& state) {
  const std::string& text = input_text();
  for (auto _ : state) {
    // This side first builds the whole value tree and then converts it through from_json, and both
    // steps are timed.
    auto v = nlohmann::json::parse(text).get<std::vector<Entry>>();
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadRecords_Nlohmann);

void BM_WriteRecords_Avno(benchmark::State& state) {
  const auto& records = entries();
  // Kept outside the loop for the rate below. Each writer is credited with the length of its own
  // output, so if the two format numbers differently, their rates rest on slightly different byte
  // counts.
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = avno::json::to_text(records);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteRecords_Avno);

void BM_WriteRecords_Nlohmann(benchmark::State& state) {
  const auto& records = entries();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = nlohmann::json(records).dump();
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteRecords_Nlohmann);

void BM_WriteValue_Avno(benchmark::State& state) {
  // Parsed once before the loop, so that only writing is timed.
  const auto value = avno::json::parse(input_text()).value();
  for (auto _ : state) {
    std::string out = avno::json::write(value);
    benchmark::DoNotOptimize(out);
  }
  // Unlike the record writers, both value writers count the input's size, so their rates share one
  // base.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input_text().size()));
}
BENCHMARK(BM_WriteValue_Avno);

void BM_WriteValue_Nlohmann(benchmark::State& state) {
  const auto value = nlohmann::json::parse(input_text());
  for (auto _ : state) {
    std::string out = value.dump();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input_text().size()));
}
BENCHMARK(BM_WriteValue_Nlohmann);

}  // namespace

BENCHMARK_MAIN();
