/*
 * Exercises the recorder pipeline in two ways: table checks of its pure helpers (session ids,
 * character counting, quota links, upload-error mapping), and full runs through a RecorderRig that
 * scripts a fake service, fake keyboards and a temporary segment folder. Each run case checks the
 * state sequence that run_pipeline returns, then the one output (or none) that drain() yields,
 * then the requests the fake server saw, and that no segment file is left behind. Cancellation
 * cases run the pipeline on a second thread and hold a reply or the keyboards so the token is
 * cancelled at a chosen point.
 */
#include "recorder/pipeline.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/build_config.h"
#include "support/recorder_rig.h"

namespace murmo::recorder {
namespace {

using testing::RecorderRig;
using testing::Reply;
using testing::transcribe_reply;
using S = RecorderState;

// Samples in one second of the 16 kHz test tones, passed as the segment length: tone_16k(1.5)
// becomes two segments (x-chunk-total "2") and tone_16k(2.5) three, matching the number of
// scripted replies.
constexpr std::size_t kOneSecond = 16000;
// Base of every expected quota link; the cases append "/team" or "/billing" or use it bare.
const std::string kOrigin(base::build::kServiceOrigin);

// Turns a braced list of states into a vector so it compares directly with what run_pipeline
// returns.
std::vector<S> progress(std::initializer_list<S> s) {
  return s;
}

// Takes the message before the optional reason and url so cases read naturally, while the
// aggregate below fills fields in their declared order: kind, reason, message, url.
StateOutput::Error error(ErrorKind kind, std::string message, std::optional<std::string> reason = std::nullopt,
                         std::optional<std::string> url = std::nullopt) {
  return StateOutput::Error{kind, std::move(reason), std::move(message), std::move(url)};
}

// The regex pins the version nibble to 4 and the variant nibble to 8, 9, a or b in lower case; a
// set of 1000 entries proves no id repeated.
TEST(SessionId, IsARandomVersion4UuidInLowerCase) {
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = new_session_id();
    ASSERT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

// Counts code points, not bytes: "日本" is six bytes but 2, and "a😀b" is six bytes but 3.
TEST(Pipeline, CharsCountUnicodeScalarValues) {
  EXPECT_EQ(count_chars(""), 0u);
  EXPECT_EQ(count_chars("hello"), 5u);
  EXPECT_EQ(count_chars("héllö"), 5u);  // seven bytes
  EXPECT_EQ(count_chars("日本"), 2u);
  EXPECT_EQ(count_chars("a😀b"), 3u);
}

// Only the exact lower-case "no_team" maps to the bare origin and the three seat or role reasons
// to "/team"; "No_Team" shows the match is case-sensitive, and it falls to "/billing" with every
// other reason and with no reason.
TEST(Pipeline, QuotaLinkFollowsTheReason) {
  struct Case {
    std::optional<std::string> reason;
    std::string url;
  };
  const Case cases[] = {
      {"no_team", kOrigin},
      {"member_deactivated", kOrigin + "/team"},
      {"member_limit_reached", kOrigin + "/team"},
      {"role_cannot_transcribe", kOrigin + "/team"},
      {"No_Team", kOrigin + "/billing"},
      {"out_of_minutes", kOrigin + "/billing"},
      {std::nullopt, kOrigin + "/billing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason.value_or("(none)"));
    EXPECT_EQ(quota_actionable_url(c.reason), c.url);
  }
}

// Validation pairs become "field: message" joined by "; ", and an empty set gives an empty
// message; server errors are wrapped in a sentence saying the recording was not uploaded, while
// protocol errors keep their text but are still reported as Server.
TEST(Pipeline, UploadErrorsMapToRecorderErrors) {
  struct Case {
    api::ApiError in;
    StateOutput::Error out;
  };
  const Case cases[] = {
      {api::ApiError::unauthorized(), error(ErrorKind::Auth, "Please sign in again.")},
      {api::ApiError::quota_exceeded("member_limit_reached", "Your team is full."),
       error(ErrorKind::Quota, "Your team is full.", "member_limit_reached", kOrigin + "/team")},
      {api::ApiError::quota_exceeded(std::nullopt, "You've hit your plan limit."),
       error(ErrorKind::Quota, "You've hit your plan limit.", std::nullopt, kOrigin + "/billing")},
      {api::ApiError::validation({{"audio", "too long"}, {"model", "unknown"}}),
       error(ErrorKind::Client, "audio: too long; model: unknown")},
      {api::ApiError::validation({}), error(ErrorKind::Client, "")},
      {api::ApiError::client_bug("413 payload too large: big"), error(ErrorKind::Client, "413 payload too large: big")},
      {api::ApiError::server_error("503 Service Unavailable: down"),
       error(ErrorKind::Server,
             "Murmo is having trouble (503 Service Unavailable: down). Your recording was not uploaded.")},
      {api::ApiError::protocol("decode response: bad — body: {}"),
       error(ErrorKind::Server, "decode response: bad — body: {}")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(api::fmt_api_error_debug(c.in));
    EXPECT_EQ(upload_error_output(c.in), c.out);
  }
  // Network is checked apart from the table: only its kind and that the underlying text appears,
  // so the rest of its wording is free to change.
  StateOutput::Error net = upload_error_output(api::ApiError::network("error sending request for url (x)"));
  EXPECT_EQ(net.kind, ErrorKind::Network);
  EXPECT_NE(net.message.find("error sending request for url (x)"), std::string::npos);
}

// The two replies are merged: seconds add up (1 + 2 = 3), while tier, balance and remaining free
// seconds come from the last reply ("pro", 25, 70), and the transcripts join with one space.
TEST(Pipeline, TwoSegmentsAreUploadedInOrderJoinedAndTyped) {
  RecorderRig rig;
  rig.server.script("/api/transcribe", {Reply::json(200, transcribe_reply("hello", 1, "free", 10, 100)),
                                        Reply::json(200, transcribe_reply("wörld", 2, "pro", 25, 70))});
  std::vector<S> reported = rig.run_pipeline(testing::tone_16k(1.5), {}, kOneSecond);
  EXPECT_EQ(reported, progress({S::Uploading, S::Injecting, S::Idle}));

  std::vector<StateOutput> outputs = rig.drain();
  ASSERT_EQ(outputs.size(), 1u);
  const auto* done = outputs[0].get_if<StateOutput::TranscriptionDone>();
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->text, "hello wörld");
  // Eleven code points for "hello wörld", though the ö makes it twelve bytes.
  EXPECT_EQ(done->chars, 11u);
  EXPECT_EQ(done->seconds, 3u);
  EXPECT_EQ(done->tier, "pro");
  EXPECT_EQ(done->balance_cents, 25);
  EXPECT_EQ(done->remaining_free_seconds, 70);
  EXPECT_EQ(done->injector, InjectorKind::Direct);
  EXPECT_EQ(rig.keyboards.typed(), std::vector<std::string>{"hello wörld"});

  // Every segment request shares the session id of the final output, carries its zero-based index
  // and the total, and names its audio part "<session>-<index>.mp3".
  auto requests = rig.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& r = requests[i];
    EXPECT_EQ(r.header("x-session-id"), done->session_id);
    EXPECT_EQ(r.header("x-chunk-index"), std::to_string(i));
    EXPECT_EQ(r.header("x-chunk-total"), "2");
    EXPECT_EQ(r.header("authorization"), std::string("Bearer ") + testing::kRigToken);
    ASSERT_NE(r.part("audio"), nullptr);
    EXPECT_EQ(r.part("audio")->filename, done->session_id + "-" + std::to_string(i) + ".mp3");
    EXPECT_FALSE(r.part("audio")->content.empty());
    ASSERT_NE(r.part("model"), nullptr);
    EXPECT_EQ(r.part("model")->content, "rig-model");
  }
  // A successful run leaves the segment folder empty.
  EXPECT_TRUE(rig.tmp_files().empty());
}

// An empty middle transcript still gets its joining space on both sides, giving two spaces between
// "one" and "three".
TEST(Pipeline, EmptyTranscriptsKeepTheirSeparator) {
  RecorderRig rig;
  rig.server.script("/api/transcribe",
                    {Reply::json(200, transcribe_reply("one")), Reply::json(200, transcribe_reply("")),
                     Reply::json(200, transcribe_reply("three"))});
  (void)rig.run_pipeline(testing::tone_16k(2.5), {}, kOneSecond);
  std::vector<StateOutput> outputs = rig.drain();
  ASSERT_EQ(outputs.size(), 1u);
  ASSERT_TRUE(outputs[0].is<StateOutput::TranscriptionDone>());
  EXPECT_EQ(outputs[0].get_if<StateOutput::TranscriptionDone>()->text, "one  three");
}

// A quota refusal on segment two discards the already-received first transcript: nothing is typed,
// Injecting is never reported, and the only output is the quota error.
TEST(Pipeline, QuotaOnTheSecondSegmentDropsTheFirstTranscript) {
  RecorderRig rig;
  rig.server.script("/api/transcribe",
                    {Reply::json(200, transcribe_reply("dropped")),
                     Reply::json(402, R"({"reason":"member_limit_reached","message":"Your team has no free seat."})")});
  EXPECT_EQ(rig.run_pipeline(testing::tone_16k(1.5), {}, kOneSecond), progress({S::Uploading, S::Idle}));
  EXPECT_EQ(rig.drain(), std::vector<StateOutput>{error(ErrorKind::Quota, "Your team has no free seat.",
                                                        "member_limit_reached", kOrigin + "/team")});
  EXPECT_EQ(rig.server.count("/api/transcribe"), 2u);
  EXPECT_TRUE(rig.keyboards.typed().empty());
  EXPECT_TRUE(rig.tmp_files().empty());
}

// A 401 removes the token from the credential vault, the rig's store and the API client, so the
// later run below fails as Auth before any request.
TEST(Pipeline, RejectedTokenIsClearedFromStoreAndClient) {
  RecorderRig rig;
  rig.server.script("/api/transcribe", {Reply::json(401, R"({"error":"expired"})")});
  EXPECT_EQ(rig.run_pipeline(testing::tone_16k(1.0)), progress({S::Uploading, S::Idle}));
  EXPECT_EQ(rig.drain(), std::vector<StateOutput>{error(ErrorKind::Auth, "Please sign in again.")});
  EXPECT_FALSE(rig.vault->get(auth::credential_target(), platform::kCredTypeGeneric).has_value());
  EXPECT_EQ(rig.stored_token(), std::nullopt);
  EXPECT_EQ(rig.client_token(), std::nullopt);
  // Nothing else is asked of the service (the account is not refetched).
  EXPECT_EQ(rig.server.requests().size(), 1u);
  EXPECT_TRUE(rig.tmp_files().empty());

  // The next recording fails the same way without a request.
  EXPECT_EQ(rig.run_pipeline(testing::tone_16k(1.0)), progress({S::Uploading, S::Idle}));
  EXPECT_EQ(rig.drain(), std::vector<StateOutput>{error(ErrorKind::Auth, "Please sign in again.")});
  EXPECT_EQ(rig.server.requests().size(), 1u);
}

// Each refusal yields exactly one Error and, unlike the 401 case, leaves the stored token in
// place; a 402 with "no_team" and no message falls back to "You've hit your plan limit.".
TEST(Pipeline, ServiceRefusalsBecomeOneError) {
  struct Case {
    const char* name;
    Reply reply;
    StateOutput::Error out;
  };
  const Case cases[] = {
      {"402 without a reason", Reply::json(402, R"({"message":"Out of minutes."})"),
       error(ErrorKind::Quota, "Out of minutes.", std::nullopt, kOrigin + "/billing")},
      {"402 reason in other case", Reply::json(402, R"({"reason":"No_Team","message":"m"})"),
       error(ErrorKind::Quota, "m", "No_Team", kOrigin + "/billing")},
      {"402 no team", Reply::json(402, R"({"reason":"no_team"})"),
       error(ErrorKind::Quota, "You've hit your plan limit.", "no_team", kOrigin)},
      {"422 two pairs", Reply::json(422, R"({"errors":{"model":["is unknown"],"audio":["is too long"]}})"),
       error(ErrorKind::Client, "audio: is too long; model: is unknown")},
      {"413", Reply::text(413, "too big"), error(ErrorKind::Client, "413 payload too large: too big")},
      {"404", Reply::text(404, "nope"), error(ErrorKind::Client, "unexpected status 404 Not Found: nope")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecorderRig rig;
    rig.server.script("/api/transcribe", {c.reply});
    EXPECT_EQ(rig.run_pipeline(testing::tone_16k(1.0)), progress({S::Uploading, S::Idle}));
    EXPECT_EQ(rig.drain(), std::vector<StateOutput>{c.out});
    EXPECT_EQ(rig.stored_token(), std::optional<std::string>(testing::kRigToken));
    EXPECT_TRUE(rig.tmp_files().empty());
  }
}

// A 200 whose body lacks the expected fields is a Server error whose message starts with "decode
// response: ".
TEST(Pipeline, UndecodableReplyIsAServerError) {
  RecorderRig rig;
  rig.server.script("/api/transcribe", {Reply::json(200, R"({"transcript":"x"})")});
  (void)rig.run_pipeline(testing::tone_16k(1.0));
  std::vector<StateOutput> outputs = rig.drain();
  ASSERT_EQ(outputs.size(), 1u);
  const auto* e = outputs[0].get_if<StateOutput::Error>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind, ErrorKind::Server);
  EXPECT_EQ(e->message.rfind("decode response: ", 0), 0u) << e->message;
}

// With the token cancelled before the run, Uploading is still reported, but no segment file is
// written, no request is sent and no output is produced.
TEST(Pipeline, CancellationDuringEncodingIsSeenBeforeTheFirstWrite) {
  RecorderRig rig;
  base::CancellationToken cancel;
  cancel.cancel();
  EXPECT_EQ(rig.run_pipeline(testing::tone_16k(1.0), cancel), progress({S::Uploading, S::Idle}));
  EXPECT_TRUE(rig.drain().empty());
  EXPECT_TRUE(rig.tmp_files().empty());
  EXPECT_EQ(rig.server.requests().size(), 0u);
}

// The reply is held until answer is cancelled, which happens only after join, so join can return
// only because the pipeline stopped waiting on the upload.
TEST(Pipeline, CancellationDuringAnUploadAbandonsItAndRemovesTheFiles) {
  RecorderRig rig;
  base::CancellationToken answer;
  Reply held = Reply::json(200, transcribe_reply("never"));
  held.hold = answer;
  rig.server.script("/api/transcribe", {held});
  base::CancellationToken cancel;
  std::vector<S> reported;
  std::thread pipeline([&] { reported = rig.run_pipeline(testing::tone_16k(1.0), cancel); });
  ASSERT_TRUE(rig.server.wait_for("/api/transcribe", 1));
  cancel.cancel();
  pipeline.join();
  answer.cancel();
  EXPECT_EQ(reported, progress({S::Uploading, S::Idle}));
  EXPECT_TRUE(rig.drain().empty());
  EXPECT_TRUE(rig.tmp_files().empty());
}

// Cancelling once the last reply has arrived and typing has begun does not interrupt it: Injecting
// is reported and TranscriptionDone is still the output.
TEST(Pipeline, CancellationAfterTheLastReplyDoesNotStopTyping) {
  RecorderRig rig;
  rig.server.script("/api/transcribe", {Reply::json(200, transcribe_reply("still typed"))});
  rig.keyboards.hold();
  base::CancellationToken cancel;
  std::vector<S> reported;
  std::thread pipeline([&] { reported = rig.run_pipeline(testing::tone_16k(1.0), cancel); });
  rig.keyboards.wait_until_typing();
  cancel.cancel();
  rig.keyboards.release();
  pipeline.join();
  EXPECT_EQ(reported, progress({S::Uploading, S::Injecting, S::Idle}));
  std::vector<StateOutput> outputs = rig.drain();
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_TRUE(outputs[0].is<StateOutput::TranscriptionDone>());
}

// Each unusable folder ends the run with a Client error of "write tmp: " plus the system's
// message, before any request is sent.
TEST(Pipeline, SegmentFileThatCannotBeWritten) {
  struct Case {
    const char* name;
    std::function<std::filesystem::path(const RecorderRig&)> folder;
    std::string message;
  };
  const Case cases[] = {
      {"a file where the folder should be",
       [](const RecorderRig& rig) {
         std::filesystem::path p = rig.dir.path() / "not-a-folder";
         std::ofstream(p) << "x";
         return p;
       },
       "write tmp: Not a directory"},
      {"a folder under /proc", [](const RecorderRig&) { return std::filesystem::path("/proc/murmo-tmp"); },
       "write tmp: No such file or directory"},
      {"a link in the folder's place",
       [](const RecorderRig& rig) {
         const std::filesystem::path dir(rig.dir.path());
         std::filesystem::create_directory(dir / "Documents");
         std::filesystem::create_directory_symlink(dir / "Documents", dir / "linked-tmp");
         return dir / "linked-tmp";
       },
       "write tmp: Too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecorderRig rig;
    rig.ctx->tmp_dir = c.folder(rig);
    EXPECT_EQ(rig.run_pipeline(testing::tone_16k(1.0)), progress({S::Uploading, S::Idle}));
    EXPECT_EQ(rig.drain(), std::vector<StateOutput>{error(ErrorKind::Client, c.message)});
    EXPECT_EQ(rig.server.requests().size(), 0u);
    // For the symlinked folder, its target must stay empty: nothing was written through the link.
    if (std::filesystem::is_symlink(rig.ctx->tmp_dir)) {
      EXPECT_TRUE(std::filesystem::is_empty(rig.dir.path() / "Documents"));
    }
  }
}

// While it lives, no file of the process grows past `bytes`: a write stops
// part-way as it does on a full disk (EFBIG here, ENOSPC there).
class FileSizeLimit {
 public:
  // Only the soft limit is lowered and the hard limit is kept, so the destructor can raise it
  // back.
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // By default SIGXFSZ ends the process when a write passes the limit; ignoring it makes the
    // write fail with EFBIG instead.
    previous_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previous_);
  }

 private:
  // The limits in force before construction, restored by the destructor.
  rlimit saved_{};
  // The SIGXFSZ handler that was replaced, put back by the destructor.
  sighandler_t previous_ = SIG_DFL;
};

// At 512 bytes the encoded one-second segment cannot be written in full.
TEST(Pipeline, ASegmentWriteThatStopsPartWayLeavesNoFile) {
  RecorderRig rig;
  std::vector<S> reported;
  {
    // Scoped so the limit is lifted before the checks below touch files.
    FileSizeLimit full_disk(512);
    reported = rig.run_pipeline(testing::tone_16k(1.0));
  }
  EXPECT_EQ(reported, progress({S::Uploading, S::Idle}));
  EXPECT_EQ(rig.drain(), std::vector<StateOutput>{error(ErrorKind::Client, "write tmp: File too large")});
  EXPECT_EQ(rig.server.requests().size(), 0u);
  // The partial file would keep the disk full for every later dictation.
  ASSERT_TRUE(std::filesystem::is_directory(rig.ctx->tmp_dir));
  EXPECT_TRUE(std::filesystem::is_empty(rig.ctx->tmp_dir));
}

// An empty recording reports only Idle, produces no output and never creates the segment folder.
TEST(Pipeline, EmptyRecordingOnlyReportsIdle) {
  RecorderRig rig;
  EXPECT_EQ(rig.run_pipeline({}), progress({S::Idle}));
  EXPECT_TRUE(rig.drain().empty());
  EXPECT_FALSE(std::filesystem::exists(rig.ctx->tmp_dir));
}

// A keyboard that fails at typing and one that fails at creation both give an Injector error
// ending in the keyboard's own text, with no reason or link, after Injecting was reported.
TEST(Pipeline, TypingFailures) {
  struct Case {
    const char* name;
    std::function<void(testing::FakeKeyboards&)> arrange;
    std::string tail;
  };
  const Case cases[] = {
      {"synthesiser refuses the text", [](testing::FakeKeyboards& k) { k.fail_type("display went away"); },
       "display went away"},
      {"synthesiser cannot be made", [](testing::FakeKeyboards& k) { k.fail_create("no display"); }, "no display"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecorderRig rig;
    rig.server.script("/api/transcribe", {Reply::json(200, transcribe_reply("lost words"))});
    c.arrange(rig.keyboards);
    EXPECT_EQ(rig.run_pipeline(testing::tone_16k(1.0)), progress({S::Uploading, S::Injecting, S::Idle}));
    std::vector<StateOutput> outputs = rig.drain();
    ASSERT_EQ(outputs.size(), 1u);
    const auto* e = outputs[0].get_if<StateOutput::Error>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind, ErrorKind::Injector);
    EXPECT_TRUE(e->message.ends_with(c.tail)) << e->message;
    EXPECT_EQ(e->reason, std::nullopt);
    EXPECT_EQ(e->actionable_url, std::nullopt);
  }
}

}  // namespace
}  // namespace murmo::recorder
