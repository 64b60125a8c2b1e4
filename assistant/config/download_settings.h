// Where the built-in catalogues download from, and the digests their files must match: the one
// place these values live. Values marked PLACEHOLDER are not known yet; a placeholder digest of
// zeros matches no file, so a download checked against it fails rather than passing unchecked.
#pragma once

#include <array>
#include <string_view>

namespace avno::config::settings {

// The model-hosting service (models, the embedding model and the knowledge packs).
inline constexpr std::string_view kModelHostBaseUrl = "https://model-host.invalid";  // PLACEHOLDER

// The environment variable that points the model-hosting address elsewhere (tests point it at a
// loopback server). Read once per process; a value is taken only when it is an "https://"
// address or a plain "http://" one on a loopback host (127.x, localhost, [::1]), with no
// trailing "/"; anything else is ignored and kModelHostBaseUrl stays.
inline constexpr const char* kModelHostEnvironment = "AVNO_MODEL_HOST_URL";

// The model-hosting address in use: the environment's value when acceptable, else the built-in one.
std::string_view model_host_base_url();

// Whether `url` may stand in for the model-hosting address (the rule above).
bool acceptable_model_host(std::string_view url);

// Organisations on the model-hosting service: one for the 350M preset, one for the other six.
inline constexpr std::string_view kSmallPresetOrganisation = "small-preset-org";  // PLACEHOLDER
inline constexpr std::string_view kPresetOrganisation = "preset-org";             // PLACEHOLDER

inline constexpr std::string_view kZeroRevision = "0000000000000000000000000000000000000000";
inline constexpr std::string_view kZeroDigest =
    "0000000000000000000000000000000000000000000000000000000000000000";

// The pinned revision and digests of one model preset's repository.
struct PresetPin {
  std::string_view id;
  std::string_view revision;       // 40 lowercase hexadecimal characters
  std::string_view model_sha256;   // 64 lowercase hexadecimal characters
  std::string_view mmproj_sha256;  // empty for a preset without projector
};

// PLACEHOLDER revisions and digests, one entry per preset id.
inline constexpr std::array<PresetPin, 7> kPresetPins = {{
    {"lfm-350m", kZeroRevision, kZeroDigest, ""},
    {"lfm-vl-1.6b", kZeroRevision, kZeroDigest, kZeroDigest},
    {"qwen-0.8b", kZeroRevision, kZeroDigest, kZeroDigest},
    {"qwen-2b-q8", kZeroRevision, kZeroDigest, kZeroDigest},
    {"qwen-4b-q4km", kZeroRevision, kZeroDigest, kZeroDigest},
    {"gemma-4-e4b-q4km", kZeroRevision, kZeroDigest, kZeroDigest},
    {"gemma-4-e2b-q4km", kZeroRevision, kZeroDigest, kZeroDigest},
}};

// The speech models' download endpoint and the digests of its two files.
inline constexpr std::string_view kSpeechModelEndpoint =
    "https://speech-models.invalid";                                   // PLACEHOLDER
inline constexpr std::string_view kTranscriptionSha256 = kZeroDigest;  // PLACEHOLDER
inline constexpr std::string_view kVoiceActivitySha256 = kZeroDigest;  // PLACEHOLDER

// The built-in embedding model's repository revision and file digest.
inline constexpr std::string_view kEmbeddingRevision = kZeroRevision;  // PLACEHOLDER
inline constexpr std::string_view kEmbeddingSha256 = kZeroDigest;      // PLACEHOLDER

// The knowledge packs: one revision shared by the three packs, four file digests per pack in file
// order (manifest.json, vectors.i8, meta.zst, meta.offsets).
inline constexpr std::string_view kKnowledgePackRevision = kZeroRevision;  // PLACEHOLDER
inline constexpr std::array<std::array<std::string_view, 4>, 3> kKnowledgePackSha256 = {{
    {kZeroDigest, kZeroDigest, kZeroDigest, kZeroDigest},  // simplewiki, PLACEHOLDER
    {kZeroDigest, kZeroDigest, kZeroDigest, kZeroDigest},  // wikibooks, PLACEHOLDER
    {kZeroDigest, kZeroDigest, kZeroDigest, kZeroDigest},  // fullwiki, PLACEHOLDER
}};

// Article hosts of the packs' source wikis and the licence deed.
inline constexpr std::string_view kSimpleWikipediaHost = "https://simple.wikipedia.org";
inline constexpr std::string_view kWikibooksHost = "https://en.wikibooks.org";
inline constexpr std::string_view kWikipediaHost = "https://en.wikipedia.org";
inline constexpr std::string_view kLicenseUrl = "https://creativecommons.org/licenses/by-sa/4.0/";

}  // namespace avno::config::settings
