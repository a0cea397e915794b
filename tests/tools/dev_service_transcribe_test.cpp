// The local stand-in service, driven through the program's own encoder and
// upload: the upload form, and real recognition of synthetic speech.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "api/client.h"
#include "api/multipart.h"
#include "api/upload.h"
#include "audio/mp3.h"
#include "recognizer.h"
#include "support/dev_service.h"
#include "support/dev_service_calls.h"
#include "support/temp_dir.h"
#include "voice_gate.h"

namespace murmo {
namespace {

using testing::DevService;
using testing::sign_in;
using testing::validation_fields;

// The samples as the program uploads them: its encoder, its upload.
api::ApiResult<api::TranscribeResponse> upload(const DevService& svc, const std::string& token,
                                               std::vector<std::int16_t> samples) {
  // The samples are encoded exactly as a recording would be. A clip this short must come out as
  // one segment, because the upload below sends only segment 0, as chunk 0 of 1.
  auto segments = audio::encode_mp3_segments(std::move(samples));
  EXPECT_TRUE(segments && segments->size() == 1);
  // The folder lives until the function returns, and the upload result is produced before the
  // folder is destroyed, so the file is still on disk while it is sent.
  testing::TempDir dir;
  std::string path = dir.file("session-0.mp3");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>((*segments)[0].data()), static_cast<std::streamsize>((*segments)[0].size()));
  api::ApiClient c(svc.base_url());
  // An empty token leaves the client without credentials.
  if (!token.empty()) c.token = token;
  // The chunk goes as session "session", index 0 of a total of 1, and the callback always answers
  // true.
  return api::transcribe_chunk(c, {path, "session", 0, 1, "whisper-large-v3-turbo"},
                               [](auto, const auto&) { return true; });
}

// One service, built with the grammar sentences, is shared by all tests of the suite. It starts
// once per suite and is deleted when the suite ends.
class DevServiceTranscribe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    grammar_ = new DevService(testing::default_accounts_json(), testing::kGrammarSentences);
  }
  static void TearDownTestSuite() {
    delete grammar_;
    grammar_ = nullptr;
  }
  // If the service failed to start, every request would fail; asserting here reports the start
  // error as the reason instead.
  void SetUp() override { ASSERT_EQ(grammar_->start_error(), ""); }

  static DevService* grammar_;
};
DevService* DevServiceTranscribe::grammar_ = nullptr;

TEST_F(DevServiceTranscribe, GrammarSentencesComeBackWordForWord) {
  std::string token = sign_in(api::ApiClient(grammar_->base_url()));
  ASSERT_FALSE(token.empty());
  // Two of the grammar's sentences are spoken by the synthetic voice and must come back word for
  // word, with the session id and chunk total echoed from the upload.
  for (const auto& sentence : {testing::kGrammarSentences[0], testing::kGrammarSentences[2]}) {
    SCOPED_TRACE(sentence);
    auto speech = testing::spoken_16k(sentence);
    ASSERT_TRUE(speech) << speech.error().message();
    auto r = upload(*grammar_, token, testing::padded_with_faint_noise(*speech));
    ASSERT_TRUE(r) << api::fmt_api_error(r.error());
    EXPECT_EQ(r->transcript, sentence);
    EXPECT_EQ(r->session_id, "session");
    EXPECT_EQ(r->chunk_total, 1u);
  }
}

TEST_F(DevServiceTranscribe, SilenceAndNoiseGiveNoTextAndTheRealDurationIsBooked) {
  api::ApiClient c(grammar_->base_url());
  c.token = sign_in(c);
  ASSERT_FALSE(c.token->empty());
  auto before = api::fetch_account(c);
  ASSERT_TRUE(before);
  struct Case {
    const char* name;
    std::vector<std::int16_t> samples;
    std::uint32_t seconds;
  };
  // At 16000 samples a second these are 3, 4 and 5 seconds long. The booked duration is the length
  // of the audio, not of any speech in it, so time is charged even though no text comes back.
  const Case cases[] = {{"digital silence", std::vector<std::int16_t>(3 * 16000, 0), 3},
                        {"faint noise", testing::noise_16k(4, 300), 4},
                        {"loud noise", testing::noise_16k(5, 12000), 5}};
  // Expected allowance, lowered by each case's seconds: from R it goes to R - 3, R - 7, then R -
  // 12, and each reply and the account fetched afterwards must match.
  std::int32_t remaining = before->usage.remaining_free_seconds;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto r = upload(*grammar_, *c.token, tc.samples);
    ASSERT_TRUE(r) << api::fmt_api_error(r.error());
    EXPECT_EQ(r->transcript, "");
    EXPECT_EQ(r->duration_seconds, tc.seconds);
    remaining -= static_cast<std::int32_t>(tc.seconds);
    EXPECT_EQ(r->remaining_free_seconds, remaining);
    // The signed-in account is on the free tier with 250 cents of credit. These uploads change
    // neither value and never draw on grace.
    EXPECT_EQ(r->tier, "free");
    EXPECT_EQ(r->balance_cents, 250);
    EXPECT_FALSE(r->used_grace);
  }
  auto after = api::fetch_account(c);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->usage.remaining_free_seconds, remaining);
  // Twelve is the sum of the 3, 4 and 5 seconds booked above.
  EXPECT_EQ(after->usage.free_seconds_used_this_month, before->usage.free_seconds_used_this_month + 12);
}

TEST_F(DevServiceTranscribe, UploadsThatDoNotMatchTheProgramsFormAreRefused) {
  std::string token = sign_in(api::ApiClient(grammar_->base_url()));
  // One second of digital silence, passed through the program's encoder, is a valid MP3 body for
  // every case that should pass the audio check.
  auto segments = audio::encode_mp3_segments(std::vector<std::int16_t>(16000, 0));
  ASSERT_TRUE(segments);
  std::string mp3((*segments)[0].begin(), (*segments)[0].end());
  struct Case {
    const char* name;
    std::function<void(api::MultipartForm&)> form;
    api::Headers headers;
    int status;
    const char* field;
  };
  // The parts in the order the program sends them: the audio file part first, then model as a text
  // part.
  auto good_form = [&](api::MultipartForm& f) {
    f.file("audio", "a.mp3", "audio/mpeg", mp3);
    f.text("model", "m");
  };
  // Headers of a well-formed upload. The lambdas below derive each faulty variant by dropping or
  // replacing exactly one of them.
  api::Headers good = {
      {"authorization", "Bearer " + token}, {"x-session-id", "s"}, {"x-chunk-index", "0"}, {"x-chunk-total", "1"}};
  auto without = [&](const std::string& name) {
    api::Headers h;
    for (const auto& kv : good)
      if (kv.first != name) h.push_back(kv);
    return h;
  };
  auto with = [&](const std::string& name, const std::string& value) {
    api::Headers h = without(name);
    h.emplace_back(name, value);
    return h;
  };
  // Each case differs from the good upload in one point. A 422 must name only the field at fault,
  // while the 401 cases carry no field to check.
  const Case cases[] = {
      {"the program's form", good_form, good, 200, ""},
      {"no token", good_form, without("authorization"), 401, ""},
      {"unknown token", good_form, with("authorization", "Bearer 00"), 401, ""},
      {"parts swapped",
       [&](api::MultipartForm& f) {
         f.text("model", "m");
         f.file("audio", "a.mp3", "audio/mpeg", mp3);
       },
       good, 422, "audio"},
      {"audio of another type",
       [&](api::MultipartForm& f) {
         f.file("audio", "a.wav", "audio/wav", mp3);
         f.text("model", "m");
       },
       good, 422, "audio"},
      {"audio that is no MP3",
       [&](api::MultipartForm& f) {
         f.file("audio", "a.mp3", "audio/mpeg", std::string(4000, 'x'));
         f.text("model", "m");
       },
       good, 422, "audio"},
      {"model sent as a file",
       [&](api::MultipartForm& f) {
         f.file("audio", "a.mp3", "audio/mpeg", mp3);
         f.file("model", "m.txt", "text/plain", "m");
       },
       good, 422, "model"},
      {"chunk index past the total", good_form, with("x-chunk-index", "1"), 422, "x-chunk-index"},
      {"no session id", good_form, without("x-session-id"), 422, "x-session-id"},
  };
  api::ApiClient c(grammar_->base_url());
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    api::MultipartForm form;
    tc.form(form);
    // The request is assembled by hand instead of through transcribe_chunk, so that its parts and
    // headers can break the program's usual form.
    api::HttpRequest req = c.request("POST", "/api/transcribe");
    for (const auto& [k, v] : tc.headers) req.header(k, v);
    // The content type is read before finish(), since finish consumes the form by move.
    req.header("content-type", form.content_type());
    req.body = std::move(form).finish();
    auto sent = c.http.send(req);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->status, tc.status) << sent->body;
    if (tc.status == 422) {
      // Reading the 422 through the program's own response mapping shows that the error body has
      // the validation shape the client understands.
      auto mapped = api::map_record_response<api::TranscribeResponse>(*sent);
      ASSERT_FALSE(mapped);
      EXPECT_EQ(validation_fields(mapped.error()), std::vector<std::string>{tc.field});
    }
  }
}

// A service started without grammar sentences, so recognition runs on the general model.
TEST(DevServiceGeneralModel, SpeechGivesWordsAndNoiseGivesNone) {
  DevService general;
  ASSERT_EQ(general.start_error(), "");
  std::string token = sign_in(api::ApiClient(general.base_url()));
  auto speech = testing::spoken_16k("the weather is cold and windy this morning");
  ASSERT_TRUE(speech);
  auto heard = upload(general, token, testing::padded_with_faint_noise(*speech));
  ASSERT_TRUE(heard) << api::fmt_api_error(heard.error());
  // The general model is no dictation engine for synthetic voices: some words, not all.
  EXPECT_NE(heard->transcript, "");
  EXPECT_NE(heard->transcript.find("the"), std::string::npos) << heard->transcript;
  // Two seconds of silence and three of loud noise must both give no text, even on the general
  // model.
  for (auto noise : {std::vector<std::int16_t>(2 * 16000, 0), testing::noise_16k(3, 12000)}) {
    auto r = upload(general, token, noise);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->transcript, "");
  }
}

TEST(DevServiceGrammar, WordsAndTheirPronunciationsComeFromThePackagedDictionary) {
  // Words come out lowercased, each once, in order of first appearance. The header, the comment
  // line, rule names such as <x>, the {tag} and the /2/ weight give none, while the optional [big]
  // and both alternatives count.
  auto words = devsvc::grammar_words(
      "#JSGF V1.0;\ngrammar g;\n// a comment = not words;\npublic <s> = Hello [big] (World | <x>) {tag} /2/ there;\n"
      "<x> = hello again;\n");
  ASSERT_TRUE(words) << words.error().message();
  EXPECT_EQ(*words, (std::vector<std::string>{"hello", "big", "world", "there", "again"}));
  // A grammar with no rules has no words and is refused.
  EXPECT_FALSE(devsvc::grammar_words("#JSGF V1.0;\ngrammar g;\n"));

  // again(2) is an alternate pronunciation of again, and against shares the prefix again.
  const std::string dict = "again AH G EH N\nagain(2) AH G EY N\nagainst AH G EH N S T\nhello HH AH L OW\n";
  auto subset = devsvc::dictionary_subset(dict, {"hello", "again"});
  ASSERT_TRUE(subset);
  // The subset keeps every pronunciation of a wanted word, alternates included, and drops words
  // that only start the same way. Lines keep the dictionary's order.
  EXPECT_EQ(*subset, "again AH G EH N\nagain(2) AH G EY N\nhello HH AH L OW\n");
  auto missing = devsvc::dictionary_subset(dict, {"hello", "zyzzyva"});
  ASSERT_FALSE(missing);
  // The error names the grammar word that has no pronunciation.
  EXPECT_EQ(missing.error().message(), "grammar word not in the pronunciation dictionary: zyzzyva");
}

TEST(DevServiceGrammar, OnlyVoicedSoundCountsAsSpeech) {
  auto speech = testing::spoken_16k("open the window before the meeting starts");
  ASSERT_TRUE(speech);
  EXPECT_GT(devsvc::voiced_seconds(*speech), 0.8);
  struct Case {
    const char* name;
    std::vector<std::int16_t> samples;
  };
  // Five seconds of brown noise, made by summing white noise with a leak: each sample keeps 0.995
  // of the running level, so the level drifts slowly. Clamping to plus or minus 30000 keeps it
  // inside int16.
  std::vector<std::int16_t> brown(5 * 16000);
  double level = 0;
  auto white = testing::noise_16k(5, 2000, 5);
  for (std::size_t i = 0; i < brown.size(); ++i) {
    level = 0.995 * level + white[i];
    brown[i] = static_cast<std::int16_t>(std::clamp(level, -30000.0, 30000.0));
  }
  const Case cases[] = {{"silence", std::vector<std::int16_t>(5 * 16000, 0)},
                        {"white noise", testing::noise_16k(5, 16000)},
                        {"brown noise", brown}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Silence, white noise and brown noise each stay under the minimum voiced duration, so none of
    // them counts as speech.
    EXPECT_LT(devsvc::voiced_seconds(tc.samples), devsvc::kMinVoicedSeconds);
  }
}

}  // namespace
}  // namespace murmo
