/*
 * Turns audio samples into text by running three graphs in sequence: the preprocessor makes
 * features, the encoder turns them into frames, and the decoder is run repeatedly over those
 * frames to pick tokens. Loading parses the vocabulary and creates the sessions; recognition then
 * passes each graph's output tensors to the next and checks their shapes and types in between. The
 * decoding loop carries the last token and two state tensors from one decoder run to the next. A
 * failure at any step ends the call with an error and no partial result.
 */
#include "assistant/transcription/parakeet.h"

#include <cmath>
#include <fstream>
#include <iterator>


namespace avno::transcription {
namespace {

// Zeros put before the audio, 0.25 s at 16 kHz. Frame numbers of decoded tokens therefore count
// from the start of this silence, not from the caller's first sample.
constexpr std::size_t kLeadSamples = 4000;
constexpr std::size_t kEncoderChannels = 1024;
constexpr std::size_t kStateValues = 1280;  // [2, 1, 640]
constexpr std::size_t kMaxSymbolsPerFrame = 10;

TranscriptionError model_error(std::string text) { return TranscriptionError::runtime(std::move(text)); }

// `at` is the position of `name` in the list given to `run`, which answers in that order. The
// tensor is moved out, so take each position once.
std::expected<Tensor, TranscriptionError> session_output(std::vector<std::optional<Tensor>>& outputs, std::size_t at,
                                                         const std::string& name) {
  if (!outputs.at(at)) return std::unexpected(model_error("Parakeet: missing " + name + " output"));
  return std::move(*outputs[at]);
}

// Accepts either integer width. A wrong type or a count other than one gives -1, which callers
// refuse together with negative lengths.
std::int64_t single_int(const Tensor& t) {
  if (t.type == Tensor::Type::int64 && t.int64s.size() == 1) return t.int64s[0];
  if (t.type == Tensor::Type::int32 && t.int32s.size() == 1) return t.int32s[0];
  return -1;
}

}  // namespace

std::expected<ParakeetRecognizer, TranscriptionError> load_parakeet_model(std::shared_ptr<const OnnxRuntime> runtime,
                                                                          const std::filesystem::path& folder) {
  std::ifstream in(folder / "vocab.txt", std::ios::binary);
  if (!in) return std::unexpected(TranscriptionError::from_system(std::make_error_code(std::errc::no_such_file_or_directory)));
  const std::string text(std::istreambuf_iterator<char>(in), {});
  // Parsed before any session is created, so a bad vocabulary fails without loading the graphs.
  auto vocabulary = parse_vocabulary(text);
  if (!vocabulary) return std::unexpected(vocabulary.error());
  auto pre = OnnxSession::create(runtime, folder / "nemo128.onnx", SessionRecipe::recognizer);
  if (!pre) return std::unexpected(pre.error());
  auto enc = OnnxSession::create(runtime, folder / "encoder-model.int8.onnx", SessionRecipe::recognizer);
  if (!enc) return std::unexpected(enc.error());
  auto dec = OnnxSession::create(runtime, folder / "decoder_joint-model.int8.onnx", SessionRecipe::recognizer);
  if (!dec) return std::unexpected(dec.error());
  // The order must match the struct's members: all three sessions have the same type, so a swap
  // would still compile.
  return ParakeetRecognizer{std::move(*pre), std::move(*enc), std::move(*dec), std::move(*vocabulary)};
}

std::expected<std::vector<DecodedToken>, TranscriptionError> decode_greedy(ParakeetRecognizer& recognizer,
                                                                           const Tensor& encoded, std::size_t frames) {
  const std::size_t v = recognizer.vocabulary.tokens.size();
  // The row stride of the encoder output. It can exceed `frames`, so it must come from the shape.
  const std::size_t width = static_cast<std::size_t>(encoded.shape[2]);
  std::vector<float> state1(kStateValues, 0.0f), state2(kStateValues, 0.0f);
  // With nothing decoded yet, blank stands as the previous token, beside all-zero states.
  std::size_t last = recognizer.vocabulary.blank;
  std::vector<DecodedToken> tokens;
  static const std::string outputs[] = {"outputs", "output_states_1", "output_states_2"};
  std::size_t t = 0, emitted = 0;
  while (t < frames) {
    Tensor x{.name = "encoder_outputs", .shape = {1, static_cast<std::int64_t>(kEncoderChannels), 1}};
    x.floats.resize(kEncoderChannels);
    // Gathers one frame across the channels, since the values of a channel lie together: with
    // width 50, channel 2 of frame 7 is at 2 * 50 + 7 = 107.
    for (std::size_t d = 0; d < kEncoderChannels; ++d) x.floats[d] = encoded.floats[d * width + t];
    // The states are copied, not moved, because a blank result needs the same ones again for the
    // next frame.
    const Tensor inputs[] = {
        std::move(x),
        Tensor{.name = "targets", .shape = {1, 1}, .int32s = {static_cast<std::int32_t>(last)}, .type = Tensor::Type::int32},
        Tensor{.name = "target_length", .shape = {1}, .int32s = {1}, .type = Tensor::Type::int32},
        Tensor{.name = "input_states_1", .shape = {2, 1, 640}, .floats = state1},
        Tensor{.name = "input_states_2", .shape = {2, 1, 640}, .floats = state2},
    };
    auto ran = recognizer.decoder.run(inputs, outputs);
    if (!ran) return std::unexpected(ran.error());
    auto logits = session_output(*ran, 0, "outputs");
    if (!logits) return std::unexpected(logits.error());
    // Without tokens the search below would compare nothing and leave `best` at 0.
    if (v == 0) return std::unexpected(model_error("Parakeet: empty decoder logits"));
    // Five values follow the token scores. With 10 tokens the output must hold 15, and just the
    // first 10 are compared.
    if (logits->type != Tensor::Type::float32 || logits->floats.size() != v + 5) {
      return std::unexpected(model_error("Parakeet: invalid decoder logits"));
    }
    std::size_t best = 0;
    for (std::size_t i = 0; i < v; ++i) {
      const float value = logits->floats[i];
      // Tested before the comparison, because a NaN compares false and would be passed over
      // silently.
      if (!std::isfinite(value)) return std::unexpected(model_error("Parakeet: non-finite decoder logits"));
      // Scores 1, 3, 3 move `best` through 0, 1 and 2.
      if (value >= logits->floats[best]) best = i;  // the later index wins a tie
    }
    const bool blank = best == recognizer.vocabulary.blank;
    // Only an emitted token advances the decoder. After a blank, `last` and both states stay as
    // they were, and the returned states are not looked at.
    if (!blank) {
      auto s1 = session_output(*ran, 1, "output_states_1");
      if (!s1) return std::unexpected(s1.error());
      auto s2 = session_output(*ran, 2, "output_states_2");
      if (!s2) return std::unexpected(s2.error());
      if (s1->floats.size() != kStateValues || s2->floats.size() != kStateValues) {
        return std::unexpected(model_error("Parakeet: invalid decoder state"));
      }
      tokens.push_back(DecodedToken{best, t});
      last = best;
      state1 = std::move(s1->floats);
      state2 = std::move(s2->floats);
    }
    // A blank or the tenth token moves on to the next frame; otherwise the same frame is decoded
    // again with the new state. The cap guarantees that the loop ends: a model that never gives
    // blank yields 40 tokens over 4 frames.
    if (blank || ++emitted == kMaxSymbolsPerFrame) {
      ++t;
      emitted = 0;
    }
  }
  return tokens;
}

std::expected<Recognition, TranscriptionError> recognize_samples(ParakeetRecognizer& recognizer,
                                                                 std::span<const float> samples) {
  if (samples.empty()) return Recognition{};
  for (float s : samples) {
    if (!std::isfinite(s)) return std::unexpected(TranscriptionError::invalid_input("Recognition requires finite samples at 16 kHz"));
  }
  Tensor waveforms{.name = "waveforms"};
  waveforms.floats.assign(kLeadSamples, 0.0f);
  waveforms.floats.insert(waveforms.floats.end(), samples.begin(), samples.end());
  // Includes the leading zeros, so 16000 samples give 20000. Read before the tensor is moved into
  // the inputs.
  const auto length = static_cast<std::int64_t>(waveforms.floats.size());
  waveforms.shape = {1, length};
  const Tensor pre_inputs[] = {std::move(waveforms),
                               Tensor{.name = "waveforms_lens", .shape = {1}, .int64s = {length}, .type = Tensor::Type::int64}};
  static const std::string pre_outputs[] = {"features", "features_lens"};
  auto pre = recognizer.preprocessor.run(pre_inputs, pre_outputs);
  if (!pre) return std::unexpected(pre.error());
  auto features = session_output(*pre, 0, "features");
  if (!features) return std::unexpected(features.error());
  auto features_lens = session_output(*pre, 1, "features_lens");
  if (!features_lens) return std::unexpected(features_lens.error());
  if (features->shape.size() != 3 || features->shape[0] != 1 || features->shape[1] != 128 ||
      features->type != Tensor::Type::float32 || single_int(*features_lens) < 0) {
    return std::unexpected(model_error("Parakeet: invalid audio features"));
  }
  // Inputs are matched by name, so the features are renamed for the encoder and moved on without
  // copying their values.
  features->name = "audio_signal";
  const Tensor enc_inputs[] = {std::move(*features), Tensor{.name = "length", .shape = {1}, .int64s = {single_int(*features_lens)},
                                                            .type = Tensor::Type::int64}};
  static const std::string enc_outputs[] = {"outputs", "encoded_lengths"};
  auto enc = recognizer.encoder.run(enc_inputs, enc_outputs);
  if (!enc) return std::unexpected(enc.error());
  auto encoded = session_output(*enc, 0, "outputs");
  if (!encoded) return std::unexpected(encoded.error());
  auto lengths = session_output(*enc, 1, "encoded_lengths");
  if (!lengths) return std::unexpected(lengths.error());
  const std::int64_t f = single_int(*lengths);
  // `decode_greedy` indexes by channel and frame without checking, so it relies on the 1024
  // channels and on `f` not passing the last dimension. An `f` of 0 is valid and decodes to no
  // tokens.
  if (encoded->shape.size() != 3 || encoded->shape[0] != 1 || encoded->shape[1] != 1024 ||
      encoded->type != Tensor::Type::float32 || f < 0 || f > encoded->shape[2]) {
    return std::unexpected(model_error("Parakeet: invalid encoder output"));
  }
  auto tokens = decode_greedy(recognizer, *encoded, static_cast<std::size_t>(f));
  if (!tokens) return std::unexpected(tokens.error());
  return detokenize_transcript(*tokens, recognizer.vocabulary);
}

}  // namespace avno::transcription
