/*
 * Decides frame by frame whether audio holds speech, by running a recurrent model whose two state
 * tensors are fed back in on the next call. Each call checks the frame, runs the session, checks
 * all three outputs and only then stores the new state. Frames therefore have to arrive in order,
 * with a reset between unrelated recordings. Loading checks the file first, so that an absent
 * model is told apart from one the runtime refuses.
 */
#include "assistant/transcription/voice_activity.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace avno::transcription {
namespace {

constexpr const char* kPrefix = "inference error: Silero v4: ";

TranscriptionError inference(std::string text) { return TranscriptionError::runtime(kPrefix + text); }

bool all_finite(std::span<const float> values) {
  return std::ranges::all_of(values, [](float v) { return std::isfinite(v); });
}

// The caller has to rule out an empty optional first, as it is dereferenced here. Non-finite
// values are refused because they would be fed into the following frames.
bool valid_state(const std::optional<Tensor>& t) {
  return t->type == Tensor::Type::float32 && t->shape == std::vector<std::int64_t>{2, 1, 64} &&
         t->floats.size() == SileroVad::kStateValues && all_finite(t->floats);
}

}  // namespace

std::expected<bool, TranscriptionError> SileroVad::detect(std::span<const float> frame) {
  if (frame.size() != kFrame || !all_finite(frame)) {
    return std::unexpected(TranscriptionError::invalid_input("Silero v4 requires 512 finite samples at 16 kHz"));
  }
  // The frame and both states are copied into the tensors, so the members stay untouched while the
  // model runs.
  const Tensor inputs[] = {
      Tensor{.name = "input", .shape = {1, 512}, .floats = {frame.begin(), frame.end()}},
      Tensor{.name = "sr", .shape = {1}, .int64s = {16000}, .type = Tensor::Type::int64},
      Tensor{.name = "h", .shape = {2, 1, 64}, .floats = h_},
      Tensor{.name = "c", .shape = {2, 1, 64}, .floats = c_},
  };
  static const std::string outputs[] = {"output", "hn", "cn"};
  auto ran = session_.run(inputs, outputs);
  if (!ran) return std::unexpected(inference(ran.error().detail));
  // Results are read by position, in the order of the names in `outputs`.
  const auto& probability = (*ran)[0];
  if (!probability) return std::unexpected(inference("missing probability"));
  // Finiteness needs its own test: NaN compares false with both bounds and would pass the range
  // check.
  if (probability->type != Tensor::Type::float32 || probability->shape.size() != 2 || probability->floats.size() != 1 ||
      !std::isfinite(probability->floats[0]) || probability->floats[0] < 0.0f || probability->floats[0] > 1.0f) {
    return std::unexpected(inference("invalid probability"));
  }
  const auto& hn = (*ran)[1];
  const auto& cn = (*ran)[2];
  if (!hn) return std::unexpected(inference("missing hidden state"));
  if (!cn) return std::unexpected(inference("missing cell state"));
  if (!valid_state(hn) || !valid_state(cn)) return std::unexpected(inference("invalid recurrent state"));
  // Stored only after every check has passed, so a failed call leaves both states and the last
  // probability as they were.
  h_ = hn->floats;
  c_ = cn->floats;
  last_probability_ = probability->floats[0];
  // Digital silence is not speech whatever the model answers, yet such a frame still advances the
  // state. The comparison is strict, so a probability equal to the threshold is not speech either.
  const bool silent = std::ranges::all_of(frame, [](float v) { return v == 0.0f; });
  return last_probability_ > threshold_ && !silent;
}

// Clears only the recurrent state; the last probability keeps its value until the next successful
// detection.
void SileroVad::reset_state() {
  std::ranges::fill(h_, 0.0f);
  std::ranges::fill(c_, 0.0f);
}

std::expected<SileroVad, TranscriptionError> build_voice_activity_session(std::shared_ptr<const OnnxRuntime> runtime,
                                                                          const std::filesystem::path& model,
                                                                          float threshold) {
  auto session = OnnxSession::create(std::move(runtime), model, SessionRecipe::voice_activity);
  if (!session) return std::unexpected(inference(session.error().detail));
  return SileroVad(std::move(*session), threshold);
}

std::expected<std::unique_ptr<VoiceActivityDetector>, voice::VoiceError> load_voice_activity_model(
    std::shared_ptr<const OnnxRuntime> runtime, const std::filesystem::path& model) {
  using voice::VoiceError;
  using voice::VoiceErrorKind;
  std::error_code error;
  const auto status = std::filesystem::status(model, error);
  // A path that does not exist passes this check and is reported below as a missing model. Other
  // failures, such as a denied permission, are file-system errors.
  if (error && error != std::errc::no_such_file_or_directory) {
    const auto wrapped = TranscriptionError::from_system(error);
    if (wrapped.kind == TranscriptionErrorKind::storage_full) return std::unexpected(VoiceError::of(VoiceErrorKind::storage_full));
    return std::unexpected(VoiceError::file_system("Read voice activity model: " + error.message()));
  }
  if (error || !std::filesystem::is_regular_file(status)) {
    return std::unexpected(VoiceError::of(VoiceErrorKind::voice_activity_model_missing));
  }
  auto vad = build_voice_activity_session(std::move(runtime), model, 0.3f);
  if (!vad) return std::unexpected(with_transcription_stage("Load voice activity model", vad.error()));
  return std::make_unique<SileroVad>(std::move(*vad));
}

}  // namespace avno::transcription
