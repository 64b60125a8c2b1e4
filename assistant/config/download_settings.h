// Where the built-in catalogues download from, and the digests their files must match: the one
// place these values live. Values marked PLACEHOLDER are not known yet; a placeholder digest of
// zeros matches no file, so a download checked against it fails rather than passing unchecked.
// The model pins were taken from the hosting service's own file manifests and not checked
// against a download here: the download's digest check is what finally guards them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace avno::config::settings {

// The model-hosting service: every download of the program (the chat models, the embedding model,
// the speech models and the knowledge packs) comes from here.
inline constexpr std::string_view kModelHostBaseUrl = "https://huggingface.co";

// The environment variable that points the model-hosting address elsewhere (tests point it at a
// loopback server). Read once per process; a value is taken only when it is an "https://"
// address or a plain "http://" one on a loopback host (127.x, localhost, [::1]), with no
// trailing "/"; anything else is ignored and kModelHostBaseUrl stays.
inline constexpr const char* kModelHostEnvironment = "AVNO_MODEL_HOST_URL";

// The model-hosting address in use: the environment's value when acceptable, else the built-in one.
std::string_view model_host_base_url();

// Whether `url` may stand in for the model-hosting address (the rule above).
bool acceptable_model_host(std::string_view url);

inline constexpr std::string_view kZeroRevision = "0000000000000000000000000000000000000000";
inline constexpr std::string_view kZeroDigest =
    "0000000000000000000000000000000000000000000000000000000000000000";

// Where one preset's files live and what they must hash to. The repositories belong to
// different organisations, so each preset names its own. The revision is a commit in which
// the files have exactly the catalogue's sizes; never a moving branch, since a re-upload would
// change the bytes behind the same name.
struct PresetPin {
  std::string_view id;
  std::string_view organisation;
  std::string_view revision;       // 40 lowercase hexadecimal characters
  std::string_view model_sha256;   // 64 lowercase hexadecimal characters
  std::string_view mmproj_sha256;  // empty for a preset without projector
};

inline constexpr std::array<PresetPin, 7> kPresetPins = {{
    {"lfm-350m", "LiquidAI", "657e078c94084481950a2d555a941481f715536b",
     "85e32858daafad55b7bcd6b97a1343ee0661188e8036f9862d14d6b563142f50", ""},
    {"lfm-vl-1.6b", "LiquidAI", "36fc16bc95133424921bcc3da009e83b2f23ffb5",
     "8186364a4e7c3ad30f6dd3d3b7a4e0074c77dd91eed6cad5d8be9090ce285804",
     "2ce89e610c56f3198ece2b86cf61743a08b9307279c89125eb2412ebb908689d"},
    {"qwen-0.8b", "unsloth", "6ab461498e2023f6e3c1baea90a8f0fe38ab64d0",
     "bd258782e35f7f458f8aced1adc053e6e92e89bc735ba3be89d38a06121dc517",
     "56e4c6cfe73b0c82e3e82bc518d7591997e61d81f723fc41a586f4fa69ea2453"},
    {"qwen-2b-q8", "unsloth", "f6d5376be1edb4d416d56da11e5397a961aca8ae",
     "1b04acba824817554f4ce23639bc8495ff70453b8fcb047900c731521021f2c1",
     "7035e9cb8d7c6a9681d07eef9a364783e86ea4cd73faab2eabb4f43a101830c7"},
    {"qwen-4b-q4km", "unsloth", "e87f176479d0855a907a41277aca2f8ee7a09523",
     "00fe7986ff5f6b463e62455821146049db6f9313603938a70800d1fb69ef11a4",
     "cd88edcf8d031894960bb0c9c5b9b7e1fea6ebee02b9f7ce925a00d12891f864"},
    {"gemma-4-e4b-q4km", "unsloth", "bfc15c382204943c3a8fff0c750b94ae2364d7a3",
     "85a896a047553e842f25297ee5b031d64ff30147d9c4af17b1e4b394cd1fab87",
     "ddf46c21d7078e95338cfc22306b19b276a29a5ad089023449dd54d4b6170a51"},
    {"gemma-4-e2b-q4km", "unsloth", "0314792d7f1f7e229411f620751375812bb9faf2",
     "740185b21d22ceb83a11c3aa62ad5842ef32c70f6096d756bbee85a1e4ec34b8",
     "140be8d7849741f88c50757d529b84373ee8e27052cc2236855b537f4a8215fa"},
}};

// The speech-recognition model: its four member files, fetched one by one from the
// model-hosting service at a pinned revision of this repository.
inline constexpr std::string_view kTranscriptionRepository = "istupakov/parakeet-tdt-0.6b-v3-onnx";
inline constexpr std::string_view kTranscriptionRevision = "8f23f0c03c8761650bdb5b40aaf3e40d2c15f1ce";

struct SpeechFilePin {
  std::string_view name;
  std::string_view sha256;
  std::uint64_t size;
};

inline constexpr std::array<SpeechFilePin, 4> kTranscriptionFiles = {{
    {"encoder-model.int8.onnx", "6139d2fa7e1b086097b277c7149725edbab89cc7c7ae64b23c741be4055aff09", 652183999},
    {"decoder_joint-model.int8.onnx", "eea7483ee3d1a30375daedc8ed83e3960c91b098812127a0d99d1c8977667a70", 18202004},
    {"nemo128.onnx", "a9fde1486ebfcc08f328d75ad4610c67835fea58c73ba57e3209a6f6cf019e9f", 139764},
    {"vocab.txt", "d58544679ea4bc6ac563d1f545eb7d474bd6cfa467f0a6e2c1dc1c7d37e3c35d", 93939},
}};

// The voice-activity model (version 4.0 of its project, one file), fetched from the
// model-hosting service like every other download, at a pinned revision of this repository.
inline constexpr std::string_view kVoiceActivityRepository = "csukuangfj/vad";
inline constexpr std::string_view kVoiceActivityRevision = "fba88cd2e921609e7675c3aaf51e0b9b295da4bc";
inline constexpr std::string_view kVoiceActivityFile = "silero_vad.onnx";
inline constexpr std::string_view kVoiceActivitySha256 =
    "a35ebf52fd3ce5f1469b2a36158dba761bc47b973ea3382b3186ca15b1f5af28";

// The built-in embedding model's repository, revision and file digest.
inline constexpr std::string_view kEmbeddingOrganisation = "ggml-org";
inline constexpr std::string_view kEmbeddingRevision = "0f741b5a6585bd53aeb15cd1372c56f2a0f65e12";
inline constexpr std::string_view kEmbeddingSha256 =
    "b5ce9d77a3fc4b3b39ccb5643c36777911cc4eb46a66962eadfa3f5f60490d63";

// The knowledge packs: one revision shared by the three packs, four file digests per pack in file
// order (manifest.json, vectors.i8, meta.zst, meta.offsets).
inline constexpr std::string_view kKnowledgePackRevision = kZeroRevision;  // PLACEHOLDER
inline constexpr std::array<std::array<std::string_view, 4>, 3> kKnowledgePackSha256 = {{
    {kZeroDigest, kZeroDigest, kZeroDigest, kZeroDigest},  // simplewiki, PLACEHOLDER
    {kZeroDigest, kZeroDigest, kZeroDigest, kZeroDigest},  // wikibooks, PLACEHOLDER
    {kZeroDigest, kZeroDigest, kZeroDigest, kZeroDigest},  // fullwiki, PLACEHOLDER
}};

// The environment variable that replaces the file pins of knowledge packs, so that tests can
// point the catalogue at packs they built. Value: one or more
// "<stable id>=<size>:<sha256>,<size>:<sha256>,<size>:<sha256>,<size>:<sha256>" (file order),
// separated by ";". Read once per process; a malformed value is ignored whole, and the value is
// taken only while the model-hosting address is a plain "http://" loopback one (a test server).
inline constexpr const char* kKnowledgePackPinsEnvironment = "AVNO_KNOWLEDGE_PACK_PINS";

struct PackFilePins {
  std::array<std::uint64_t, 4> sizes{};
  std::array<std::string, 4> sha256;
};

// The replaced pins of one pack, or none (the built-in ones hold).
std::optional<PackFilePins> knowledge_pack_pin_override(std::string_view stable_id);

// The pins of a value of the variable above, by stable ID; none when any part is malformed
// (sizes in decimal, digests 64 lowercase hexadecimal characters, exactly four files).
std::optional<std::vector<std::pair<std::string, PackFilePins>>> parse_knowledge_pack_pins(std::string_view value);

// The environment variable that replaces the file pins of model presets, so that tests can
// serve a fixture model from a loopback host. Value: one or more "<preset id>=<size>:<sha256>"
// (the model file) or "<preset id>=<size>:<sha256>,<size>:<sha256>" (the model, then the
// projector), separated by ";". Read once per process; a malformed value is ignored whole, and
// the value is taken only while the model-hosting address is a plain "http://" loopback one.
inline constexpr const char* kModelPresetPinsEnvironment = "AVNO_MODEL_PRESET_PINS";

struct FilePin {
  std::uint64_t size = 0;
  std::string sha256;
  friend bool operator==(const FilePin&, const FilePin&) = default;
};

struct PresetFilePins {
  FilePin model;
  std::optional<FilePin> mmproj;  // none: the projector keeps its built-in pin
};

// The replaced pins of one preset, or none (the built-in ones hold).
std::optional<PresetFilePins> model_preset_pin_override(std::string_view preset_id);

// The pins of a value of the variable above, by preset ID; none when any part is malformed.
std::optional<std::vector<std::pair<std::string, PresetFilePins>>> parse_model_preset_pins(std::string_view value);

// Article hosts of the packs' source wikis and the licence deed.
inline constexpr std::string_view kSimpleWikipediaHost = "https://simple.wikipedia.org";
inline constexpr std::string_view kWikibooksHost = "https://en.wikibooks.org";
inline constexpr std::string_view kWikipediaHost = "https://en.wikipedia.org";
inline constexpr std::string_view kLicenseUrl = "https://creativecommons.org/licenses/by-sa/4.0/";

}  // namespace avno::config::settings
