/*
 * Drives the voice commands and session operations directly on a local State, with real capture
 * buffers but no microphone or speech model. Tests that need a live session use a fixture that
 * sets by hand the fields a started run would have. The rest cover text kept across a page
 * restart, with a fake window behind it, and the placing of dictated text in a field. Expected
 * refusals are compared whole, so a change of code or wording fails here.
 */
#include <gtest/gtest.h>

#include "desktop/commands/voice/voice_commands.h"
#include "desktop/commands/voice/voice_session.h"

namespace avno::desktop::voice {
namespace {

shell::Headers feed_headers(std::string session, std::optional<std::string> sequence) {
  shell::Headers headers;
  headers.add("X-Voice-Session", std::move(session));
  if (sequence) headers.add("x-voice-sequence", std::move(*sequence));
  return headers;
}

// Two bytes make one sample, and the default fill of zero is silence. The usual 960 bytes are 480
// samples, or 10 ms at 48 kHz mono.
shell::Payload pcm(std::size_t bytes, std::uint8_t fill = 0) { return shell::RawBody{std::vector<std::uint8_t>(bytes, fill)}; }

// A session that voice_run has started and whose `Started` event arrived.
struct Running {
  State state;
  SharedSession session;
  std::string id;

  // The state is new, so the create cannot answer busy and its result is read without a check.
  Running() {
    id = *voice_create(state, "main");
    session = find_voice_session(state, "main", id);
    session->running = true;
    session->state.started = true;
    session->state.phase = VoicePhase::listening;
    // At this rate the largest chunk, 9600 bytes, is 4800 samples or 100 ms, within the capture's
    // limit of 200 ms.
    session->capture = *transcription::CaptureBuffer::create(48000, 1);
    // Without this flag feed_voice_audio answers false before it looks at the chunk.
    session->accepting = true;
  }

  // The sequence is passed as text so that tests can send malformed numbers as well.
  std::expected<bool, CommandError> feed(std::string sequence, shell::Payload body = pcm(960)) {
    return voice_feed(state, "main", feed_headers(id, std::move(sequence)), body);
  }
};

CommandError voice_refusal(std::string text) { return CommandError::named("voice", std::move(text)); }

TEST(VoiceCreate, OneSessionAtATime) {
  State state;
  const auto id = voice_create(state, "main");
  ASSERT_TRUE(id.has_value());
  // A UUID in text form has 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(id->size(), 36u);
  EXPECT_EQ(voice_create(state, "main").error(), CommandError::named("voice_busy", "Voice input is still finishing"));
  voice_stop(state, "other", *id, true);  // another window's stop does nothing
  EXPECT_FALSE(voice_create(state, "main").has_value());
  // The session was never marked running, so the discard frees the slot at once and the next
  // create succeeds.
  voice_stop(state, "main", *id, true);
  EXPECT_TRUE(voice_create(state, "main").has_value());
}

TEST(VoiceFeed, ChecksHeadersBodyAndChunkSize) {
  Running r;
  // A leading plus is accepted and reads as 0, so the next expected number is 1.
  EXPECT_EQ(r.feed("+0"), true);
  struct Case {
    std::string sequence;
    shell::Payload body;
    std::string refusal;
  };
  // The long number is 2 to the power 64, one more than the sequence type can hold. The body cases
  // use the expected number 1, so only the body can be refused; 9602 is even and fails by size
  // alone.
  const Case cases[] = {
      {"-1", pcm(2), "Missing audio sequence"},
      {"", pcm(2), "Missing audio sequence"},
      {"+", pcm(2), "Missing audio sequence"},
      {"1a", pcm(2), "Missing audio sequence"},
      {"18446744073709551616", pcm(2), "Missing audio sequence"},
      {"1", json::Value(), "Expected PCM audio bytes"},
      {"1", pcm(0), "Invalid microphone audio chunk"},
      {"1", pcm(9601), "Invalid microphone audio chunk"},
      {"1", pcm(9602), "Invalid microphone audio chunk"},
  };
  for (const auto& c : cases) EXPECT_EQ(r.feed(c.sequence, c.body).error(), voice_refusal(c.refusal)) << c.sequence;
  // None of the refusals moved the count, so 1 is still expected, and 9600 bytes is the largest
  // size taken.
  EXPECT_EQ(r.feed("1", pcm(9600)), true);
  EXPECT_EQ(voice_feed(r.state, "main", shell::Headers(), pcm(2)).error(), voice_refusal("Missing voice session"));
  // An id with a control character is treated like a missing header.
  EXPECT_EQ(voice_feed(r.state, "main", feed_headers("x\x01", "2"), pcm(2)).error(), voice_refusal("Missing voice session"));
  // A well-formed id that matches no session, or belongs to another window, gives false and no
  // error.
  EXPECT_EQ(voice_feed(r.state, "main", feed_headers("other-id", "2"), pcm(2)), false);
  EXPECT_EQ(voice_feed(r.state, "other", feed_headers(r.id, "2"), pcm(2)), false);
}

TEST(VoiceFeed, SequencesMustFollowEachOther) {
  Running r;
  ASSERT_EQ(r.feed("0"), true);
  ASSERT_EQ(r.feed("1"), true);
  EXPECT_EQ(r.feed("3").error(), voice_refusal("Microphone audio arrived out of order"));
  // The refused 3 did not move the count, so the chunk that was due still fits.
  EXPECT_EQ(r.feed("2"), true);
}

TEST(VoiceFeed, AnswersFalseUntilAcceptingAndAfterFinish) {
  Running r;
  r.session->accepting = false;
  EXPECT_EQ(r.feed("0"), false);
  r.session->accepting = true;
  EXPECT_EQ(r.feed("0"), true);  // the sequence was untouched
  // Finishing the capture directly leaves the accepting flag true, so the false below comes from
  // the push itself.
  r.session->capture->request_finish();
  EXPECT_EQ(r.feed("1"), false);
  EXPECT_EQ(r.feed("1"), false);  // ignored chunks do not count
}

TEST(VoiceFeed, CaptureRefusalsAreVoiceErrors) {
  Running r;
  // 9600 bytes at 8 kHz are 600 ms, more than a chunk may hold.
  r.session->capture = *transcription::CaptureBuffer::create(8000, 1);
  EXPECT_EQ(r.feed("0", pcm(9600)).error(),
            voice_refusal("Capture buffer must contain complete PCM16 frames and at most 200 ms of audio"));
  // The first chunk was refused, so 0 is still the expected number. This time the capture refuses
  // even a single sample, with its backlog error.
  EXPECT_EQ(r.feed("0", pcm(2)).error(), voice_refusal("Audio backlog limit reached"));
}

TEST(VoiceFeed, LevelIsThePeakOfTheLastChunk) {
  Running r;
  std::vector<std::uint8_t> loud;
  for (int i = 0; i < 10; ++i) loud.insert(loud.end(), {0x00, 0x80});  // -32768
  ASSERT_EQ(r.feed("0", shell::RawBody{loud}), true);
  EXPECT_EQ(r.session->level.load(), 1.0f);
  // The samples are 0x4000, which is 16384, and 0; the peak divided by 32768 is exactly 0.5.
  ASSERT_EQ(r.feed("1", shell::RawBody{{0x00, 0x40, 0x00, 0x00}}), true);
  EXPECT_EQ(r.session->level.load(), 0.5f);
  // Silence brings the level straight back to 0, as no maximum is carried over from earlier
  // chunks.
  ASSERT_EQ(r.feed("2", pcm(4)), true);
  EXPECT_EQ(r.session->level.load(), 0.0f);
}

TEST(VoiceStop, FinishesOrDiscards) {
  State state;
  const auto id = *voice_create(state, "main");
  auto session = find_voice_session(state, "main", id);
  voice_stop(state, "main", id, false);  // still preparing: nothing changes
  EXPECT_EQ(session->state.phase, VoicePhase::preparing);
  EXPECT_FALSE(session->state.stop_reason.has_value());

  Running r;
  voice_stop(r.state, "main", r.id, false);
  EXPECT_EQ(r.session->state.phase, VoicePhase::finishing);
  EXPECT_EQ(r.session->state.stop_reason, StopReason::stopped);
  EXPECT_TRUE(r.session->capture->finish_requested());
  EXPECT_FALSE(r.session->capture->cancelled());
  // A plain stop finishes the capture but leaves the token alone, so work on the captured audio
  // may go on.
  EXPECT_TRUE(check_voice_session(*r.session).has_value());

  // The discard comes after a plain stop and still wins: finishing becomes closed and stopped
  // becomes discarded.
  voice_stop(r.state, "main", r.id, true);
  EXPECT_EQ(r.session->state.phase, VoicePhase::closed);
  EXPECT_EQ(r.session->state.stop_reason, StopReason::discarded);
  EXPECT_TRUE(r.session->capture->cancelled());
  EXPECT_EQ(check_voice_session(*r.session).error(), CommandError::named("cancelled", "Voice input cancelled"));
  EXPECT_TRUE(find_voice_session(r.state, "main", r.id));  // running: voice_run empties the slot
  // Unlike the window discard, this empties the slot even while the session is marked running.
  clear_voice_slot(r.state);
  EXPECT_FALSE(find_voice_session(r.state, "main", r.id));
}

TEST(VoiceCaptureFailed, BeforeTheCaptureCancelsTheSession) {
  State state;
  const auto id = *voice_create(state, "main");
  auto session = find_voice_session(state, "main", id);
  // No capture is installed yet, so the failure cancels the token and the check then answers the
  // stored text, cut from 600 characters to 512.
  voice_capture_failed(state, "main", id, std::string(600, 'x'));
  EXPECT_EQ(check_voice_session(*session).error(), voice_refusal(std::string(512, 'x')));
}

TEST(VoiceCaptureFailed, WithACaptureFinishesIt) {
  Running r;
  voice_capture_failed(r.state, "main", r.id, "Microphone unplugged");
  // The failure text is stored, but with a capture present the token is not cancelled, so the
  // check still passes.
  EXPECT_TRUE(check_voice_session(*r.session).has_value());
  EXPECT_TRUE(r.session->capture->finish_requested());
  EXPECT_EQ(r.session->state.stop_reason, StopReason::failed);
  EXPECT_EQ(r.session->state.phase, VoicePhase::finishing);
  EXPECT_FALSE(r.session->accepting.load());
}

TEST(VoiceCaptureFailed, KeepsWholeCharacters) {
  // These are 513 characters in 515 bytes. Keeping 512 characters gives 513 bytes, whereas a cut
  // at 512 bytes would split the first accented letter.
  const std::string accents = std::string(511, 'a') + "\xC3\xA9\xC3\xA9";
  EXPECT_EQ(first_scalars(accents, 512), std::string(511, 'a') + "\xC3\xA9");
}

TEST(WindowVoiceSession, ActiveUntilDiscarded) {
  State state;
  const auto id = *voice_create(state, "main");
  EXPECT_TRUE(window_voice_session_active(state, "main"));
  EXPECT_FALSE(window_voice_session_active(state, "other"));
  discard_window_voice_session(state, "other");
  EXPECT_TRUE(window_voice_session_active(state, "main"));
  // No label matches any window. The session is not running, so it leaves the slot as well and the
  // lookup below finds nothing.
  discard_window_voice_session(state, std::nullopt);
  EXPECT_FALSE(window_voice_session_active(state, "main"));
  EXPECT_FALSE(find_voice_session(state, "main", id));
}

// The text kept for a page loaded again goes to that window's composer once, and only where it was
// written; a later keep replaces it.
TEST(KeptWindowDraft, TakenOnceByItsWindowAndDestination) {
  State state;
  keep_window_draft(state, "main", "session-a:compose", "first");
  keep_window_draft(state, "main", "session-a:compose", "Unplugged: hello");
  // A take with the wrong window or destination does not use up the draft; the matching take below
  // still gets it.
  EXPECT_EQ(take_window_draft(state, "other", "session-a:compose"), std::nullopt);
  EXPECT_EQ(take_window_draft(state, "main", "draft:compose"), std::nullopt);
  EXPECT_EQ(take_window_draft(state, "main", "session-a:compose"), "Unplugged: hello");
  EXPECT_EQ(take_window_draft(state, "main", "session-a:compose"), std::nullopt);
}

// A window that cannot load its page again keeps nothing: the page still holds its text, and a
// page loaded later in the window (a reload after that text was sent) must not get it back.
TEST(KeptWindowDraft, KeptOnlyWhileTheWindowRestartsItsPage) {
  State state;
  std::string failure;
  // The fake refuses only the page restart, and only while the failure text is set. It captures
  // that text by reference, so the test can switch the outcome between calls.
  shell::Window window({.label = "main"}, [&](const std::string&, shell::WindowOp op) -> std::expected<void, std::string> {
    if (op == shell::WindowOp::restart_page && !failure.empty()) return std::unexpected(failure);
    return {};
  });
  failure = "window not found: main";
  const auto refused = restart_window_page(state, window, "session-a:compose", "Unsent words");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().name, "voice");
  EXPECT_EQ(refused.error().message, "window not found: main");
  // The refused restart leaves no draft behind, even for the right window and destination.
  EXPECT_EQ(take_window_draft(state, "main", "session-a:compose"), std::nullopt);

  failure.clear();
  ASSERT_TRUE(restart_window_page(state, window, "session-a:compose", "Unsent words").has_value());
  EXPECT_EQ(take_window_draft(state, "main", "session-a:compose"), "Unsent words");
}

TEST(VoiceInsert, ChecksTheAnchorThenComposes) {
  // The offsets 5 and 5 mark an empty range at the end of "hello".
  const Insertion anchor{"composer", 4, 5, 5};
  EXPECT_EQ(voice_insert(anchor, "composer", 4, "hello", "world", false)->text, "hello world");
  // Five letters, the added space and five more put the caret at 11.
  EXPECT_EQ(voice_insert(anchor, "composer", 4, "hello", "world", false)->caret_utf16, 11u);
  EXPECT_EQ(voice_insert(anchor, "notes", 4, "hello", "world", false).error(), voice_refusal("Text or destination changed"));
  EXPECT_EQ(voice_insert(anchor, "composer", 4, "hello", "world", true).error(),
            voice_refusal("Keyboard input is still composing"));
  // Dictated text of nothing but white space is refused.
  EXPECT_EQ(voice_insert(anchor, "composer", 4, "hello", " \t", false).error(),
            voice_refusal("Voice operation is not valid in the current state"));
  // The field changed meanwhile: the dictation goes at its end.
  const auto appended = voice_insert(anchor, "composer", 5, "hello there", "world", false);
  EXPECT_EQ(appended->text, "hello there world");
  // The existing 11 characters, one space and 5 letters make 17.
  EXPECT_EQ(appended->caret_utf16, 17u);
  // The emoji takes two UTF-16 units, at offsets 1 and 2 after the letter, so offset 2 falls
  // between its halves.
  const Insertion inside_pair{"composer", 1, 2, 2};
  EXPECT_EQ(voice_insert(inside_pair, "composer", 1, "a\xF0\x9F\x98\x80", "b", false).error(),
            voice_refusal("Text range is not on a character boundary"));
}

}  // namespace
}  // namespace avno::desktop::voice
