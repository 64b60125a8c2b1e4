/*
 * Attaches a block of sources to the end of an answer and reads it back. On writing, the answer is
 * trimmed and neutralized, the sources are checked and made unique, and the block follows after a
 * blank line: the line-by-line v1 form if all sources are packs, otherwise v2 with the list on one
 * line. On reading, the last marker is located and the block must match its form exactly, or the
 * stored text is returned whole as the answer. Writer and reader share the markers and the notice,
 * so a change to one side has to be made on the other.
 */
#include "assistant/retrieval/citation.h"

#include <algorithm>
#include <set>

#include "assistant/retrieval/citation_label.h"
#include "assistant/retrieval/note_reference_check.h"
#include "assistant/retrieval/pack_format.h"
#include "assistant/retrieval/source_url.h"
#include "libs/core/utf8.h"

namespace avno::retrieval {
namespace {

using records::GroundedSource;

KnowledgeError citation_input(std::string text) { return KnowledgeError::InvalidInput(std::move(text)); }

// Written into v1 blocks and compared character for character by read_v1, so a change to this text
// would turn blocks already stored into plain answer text.
std::string v1_notice() { return "Adapted sources \u00b7 CC BY-SA 4.0: " + std::string(kLicenseUrl); }

// The views point into the text, which must outlive them. There is one more line than there are
// newlines: "" gives one empty line, and "a\n" gives "a" and "".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

// Works on a copy. The labels are normalised first, so validate_note_citation_labels sees them in
// the form that will be stored. An absent collection label or section stays absent.
std::expected<records::NoteSourceReference, KnowledgeError> normalize_reference(const records::NoteSourceReference& in) {
  records::NoteSourceReference out = in;
  if (in.collection_label) {
    auto label = normalize_citation_label(*in.collection_label, "note collection label");
    if (!label) return std::unexpected(label.error());
    out.collection_label = std::move(*label);
  }
  auto title = normalize_citation_label(in.title, "note title");
  if (!title) return std::unexpected(title.error());
  out.title = std::move(*title);
  if (in.section) {
    auto section = normalize_citation_label(*in.section, "note section");
    if (!section) return std::unexpected(section.error());
    out.section = std::move(*section);
  }
  if (auto r = validate_note_citation_labels(out); !r) return std::unexpected(citation_input(r.error()));
  return out;
}

// Searches from the end, so the last marker counts if the answer holds several. The marker needs a
// blank line before it and some text before that; a match at 0 has no answer and is refused. For
// "Hi", a blank line and the marker, `at` is 2, where the answer ends, and the returned view
// starts at 4, on the marker. After an empty result `at` must not be used.
std::string_view block_after_marker(std::string_view s, std::string_view marker, std::size_t& at) {
  const std::string opening = "\n\n" + std::string(marker) + "\n";
  at = s.rfind(opening);
  if (at == std::string_view::npos || at == 0) return {};
  return s.substr(at + 2);
}

std::optional<std::vector<GroundedSource>> read_v2(std::string_view block) {
  const auto lines = split_lines(block);
  // Exactly three lines are accepted, so the source list must never be written across a line
  // break, and nothing may follow the end marker. The 9 used below is the length of "Sources: ".
  if (lines.size() != 3 || lines[0] != kSourcesV2BeginMarker || !lines[1].starts_with("Sources: ") ||
      lines[2] != kSourcesV2EndMarker) {
    return std::nullopt;
  }
  auto sources = records::parse_grounded_sources(lines[1].substr(9));
  if (!sources || sources->empty() || sources->size() > kMaxGroundedSources) return std::nullopt;
  // Stored sources go through the same checks as new ones: repeats collapse, and one bad source
  // voids the whole block.
  auto normalized = normalize_grounded_sources(*sources);
  if (!normalized) return std::nullopt;
  return std::move(*normalized);
}

// The value after `prefix` on `line`, when the line has that prefix.
std::optional<std::string_view> value_of(std::string_view line, std::string_view prefix) {
  if (!line.starts_with(prefix)) return std::nullopt;
  return line.substr(prefix.size());
}

// Reads the v1 form without any tolerance: a deviation anywhere yields nullopt, never a partial
// list. Labels are checked but returned as they stand, without being normalised.
std::optional<std::vector<GroundedSource>> read_v1(std::string_view block) {
  const auto lines = split_lines(block);
  if (lines.size() < 2 || lines[0] != kSourcesV1BeginMarker || lines[1] != v1_notice()) return std::nullopt;
  std::vector<GroundedSource> out;
  std::set<std::pair<std::string, std::string>> seen;
  std::size_t i = 2;
  for (std::size_t k = 1;; ++k) {
    // The second test covers the reads up to lines[i + 7] below. Since it comes before any end
    // marker is looked for, a block without sources is refused too.
    if (k > kMaxGroundedSources || i + 8 > lines.size()) return std::nullopt;
    if (lines[i] != "Source " + std::to_string(k)) return std::nullopt;
    const auto id = value_of(lines[i + 1], "Dataset-ID: ");
    const auto dataset = value_of(lines[i + 2], "Dataset: ");
    const auto credit = value_of(lines[i + 3], "Credit: ");
    const auto title = value_of(lines[i + 4], "Title: ");
    const auto url = value_of(lines[i + 5], "URL: ");
    if (!id || id->empty() || !is_safe_path_component(*id)) return std::nullopt;
    for (const auto& label : {dataset, credit, title}) {
      if (!label || !is_plain_label(*label)) return std::nullopt;
    }
    if (!url || url->empty() || !validate_citation_url(*url)) return std::nullopt;
    if (lines[i + 6] != "License: " + std::string(kLicenseLabel) ||
        lines[i + 7] != "License-URL: " + std::string(kLicenseUrl)) {
      return std::nullopt;
    }
    // A repeated pair of dataset and address voids the block, so the writer has to remove repeats
    // before it stores anything.
    if (!seen.emplace(std::string(*id), std::string(*url)).second) return std::nullopt;
    out.push_back({GroundedSource::AvnoPack{{std::string(*id), std::string(*dataset), std::string(*credit),
                                             std::string(*title), std::string(*url), std::string(kLicenseLabel),
                                             std::string(kLicenseUrl)}}});
    i += 8;
    // The end marker must be the very last line. Any other continuation has to be a blank line
    // followed by a further source.
    if (i == lines.size() - 1 && lines[i] == kSourcesV1EndMarker) return out;
    if (i >= lines.size() || !lines[i].empty()) return std::nullopt;
    ++i;
  }
}

}  // namespace

// Spaces around the text are tolerated, but a label made of nothing but space is not.
bool is_plain_label(std::string_view text) {
  return !core::trim_unicode_space(text).empty() && !has_control_character(text);
}

std::expected<void, KnowledgeError> validate_citation_url(std::string_view url) {
  // Runs on the raw text, before parsing. The v1 form gives the address a line of its own, and a
  // line break inside it would upset the fixed count of lines.
  if (has_control_character(url)) return std::unexpected(citation_input("citation source URL contains a control character"));
  auto parsed = parse_absolute_url(url);
  if (!parsed) return std::unexpected(citation_input("citation source URL is invalid: " + parsed.error()));
  // A password only has to be present to be refused; its content is not looked at.
  if (parsed->scheme != "https" || parsed->host.empty() || !parsed->user.empty() || parsed->password) {
    return std::unexpected(citation_input("citation source URL must be an HTTPS URL without credentials"));
  }
  return {};
}

// Returns a copy with normalised labels, while the dataset id and both addresses are passed on
// unchanged. The first failing check decides the error. The license label is normalised before it
// is compared, but the license address must match as given.
std::expected<records::SourceCitation, KnowledgeError> validate_citation(const records::SourceCitation& c) {
  if (!is_safe_path_component(c.dataset_id)) return std::unexpected(citation_input("citation dataset_id is not path-safe"));
  auto license = normalize_citation_label(c.license_label, "license label");
  if (!license) return std::unexpected(license.error());
  if (*license != kLicenseLabel || c.license_url != kLicenseUrl) {
    return std::unexpected(citation_input("citation must use the v1 CC BY-SA 4.0 license"));
  }
  if (auto r = validate_citation_url(c.source_url); !r) return std::unexpected(r.error());
  auto dataset = normalize_citation_label(c.dataset_label, "dataset label");
  if (!dataset) return std::unexpected(dataset.error());
  auto credit = normalize_citation_label(c.credit, "credit");
  if (!credit) return std::unexpected(credit.error());
  auto title = normalize_citation_label(c.title, "title");
  if (!title) return std::unexpected(title.error());
  return records::SourceCitation{c.dataset_id, std::move(*dataset), std::move(*credit), std::move(*title),
                                 c.source_url,  std::move(*license), c.license_url};
}

// Keeps the first of several equal sources and preserves the order of the rest. A single invalid
// source fails the whole call.
std::expected<std::vector<GroundedSource>, KnowledgeError> normalize_grounded_sources(
    const std::vector<GroundedSource>& sources) {
  std::vector<GroundedSource> out;
  std::set<std::string> keys;
  // Built by count, because a literal "\0" would be taken as an empty string. The separator keeps
  // neighbouring parts of a key apart: without it "a" and "bc" would equal "ab" and "c".
  const std::string nul(1, '\0');
  for (const GroundedSource& source : sources) {
    std::string key;
    GroundedSource normalized;
    if (const auto* note = std::get_if<GroundedSource::LocalNote>(&source.source)) {
      auto ref = normalize_reference(note->reference);
      if (!ref) return std::unexpected(ref.error());
      // Must be built before the reference is moved from. The collection label is not part of the
      // key, so two references that differ only in that label count as one.
      key = "note" + nul + ref->collection_id + nul + ref->document_id + nul + ref->indexed_revision + nul + ref->title +
            nul + ref->section.value_or("");
      normalized.source = GroundedSource::LocalNote{std::move(*ref)};
    } else {
      auto citation = validate_citation(std::get<GroundedSource::AvnoPack>(source.source).citation);
      if (!citation) return std::unexpected(citation.error());
      // Title and credit do not count: one address in one dataset is one source.
      key = "pack" + nul + citation->dataset_id + nul + citation->source_url;
      normalized.source = GroundedSource::AvnoPack{std::move(*citation)};
    }
    if (keys.insert(std::move(key)).second) out.push_back(std::move(normalized));
  }
  return out;
}

// Passes the text line by line through neutralize_source_marker_line, because split_answer_sources
// searches the whole stored text for marker lines. Line ends become plain newlines: "a\r\nb" gives
// "a\nb". A single newline at the very end is dropped, which does not matter to the callers here,
// as they trim first.
std::string neutralize_answer_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool first = true;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!first) out += '\n';
    first = false;
    out += neutralize_source_marker_line(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

std::expected<std::string, KnowledgeError> format_knowledge_sources_v1(
    std::string_view answer, const std::vector<records::SourceCitation>& citations) {
  // Counts the list as given, so repeats can push it over the limit even though they would be
  // removed further down.
  if (citations.size() > kMaxGroundedSources) return std::unexpected(citation_input("too many grounded sources"));
  std::string t = neutralize_answer_text(core::trim_unicode_space(answer));
  // An empty answer gets no block, and its citations are not validated. The reader could not find
  // a block without text before it anyway.
  if (citations.empty() || t.empty()) return t;
  std::vector<records::SourceCitation> kept;
  for (const auto& c : citations) {
    auto checked = validate_citation(c);
    if (!checked) return std::unexpected(checked.error());
    // Kept unique by (dataset, address), the pair the reader requires to be unique: two titles
    // that rebuild to one address would otherwise store a block that can never be read back.
    const bool repeat = std::any_of(kept.begin(), kept.end(), [&](const records::SourceCitation& k) {
      return k.dataset_id == checked->dataset_id && k.source_url == checked->source_url;
    });
    if (!repeat) kept.push_back(std::move(*checked));
  }
  std::string block = std::string(kSourcesV1BeginMarker) + "\n" + v1_notice() + "\n";
  for (std::size_t n = 0; n < kept.size(); ++n) {
    const auto& c = kept[n];
    // Gives the blank line between two sources. None follows the last one, because read_v1 expects
    // the end marker directly after its eighth line.
    if (n) block += "\n";
    block += "Source " + std::to_string(n + 1) + "\nDataset-ID: " + c.dataset_id + "\nDataset: " + c.dataset_label +
             "\nCredit: " + c.credit + "\nTitle: " + c.title + "\nURL: " + c.source_url + "\nLicense: " +
             c.license_label + "\nLicense-URL: " + c.license_url + "\n";
  }
  block += kSourcesV1EndMarker;
  // The blank line is part of what block_after_marker searches for.
  return t + "\n\n" + block;
}

std::expected<std::string, KnowledgeError> append_grounded_sources_block(std::string_view answer,
                                                                         const std::vector<GroundedSource>& sources) {
  if (sources.size() > kMaxGroundedSources) return std::unexpected(citation_input("too many grounded sources"));
  // Also true for an empty list, which therefore takes the v1 path and comes back as the bare
  // answer. A single note among packs moves the whole list to v2.
  const bool all_pack = std::all_of(sources.begin(), sources.end(), [](const GroundedSource& s) {
    return std::holds_alternative<GroundedSource::AvnoPack>(s.source);
  });
  if (all_pack) {
    std::vector<records::SourceCitation> citations;
    for (const auto& s : sources) citations.push_back(std::get<GroundedSource::AvnoPack>(s.source).citation);
    return format_knowledge_sources_v1(answer, citations);
  }
  std::string t = neutralize_answer_text(core::trim_unicode_space(answer));
  if (t.empty()) return t;
  auto normalized = normalize_grounded_sources(sources);
  if (!normalized) return std::unexpected(normalized.error());
  return t + "\n\n" + std::string(kSourcesV2BeginMarker) + "\nSources: " + records::write_grounded_sources(*normalized) +
         "\n" + std::string(kSourcesV2EndMarker);
}

// Sets aside one newline at the end, then tries v2 and after it v1. A block that cannot be read is
// no error: the stored text comes back unchanged, with that newline and without sources. On
// success the text ends just before the blank line that precedes the marker.
AnswerWithSources split_answer_sources(std::string_view stored) {
  std::string_view s = stored;
  if (s.ends_with('\n')) s.remove_suffix(1);
  std::size_t at = 0;
  if (auto block = block_after_marker(s, kSourcesV2BeginMarker, at); !block.empty()) {
    if (auto sources = read_v2(block)) return {std::string(s.substr(0, at)), std::move(*sources)};
  }
  if (auto block = block_after_marker(s, kSourcesV1BeginMarker, at); !block.empty()) {
    if (auto sources = read_v1(block)) return {std::string(s.substr(0, at)), std::move(*sources)};
  }
  return {std::string(stored), {}};
}

std::string strip_answer_sources(std::string_view stored) { return split_answer_sources(stored).text; }

}  // namespace avno::retrieval
