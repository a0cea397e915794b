// The record readers on the replies every dictation and start-up reads, timed
// against nlohmann's DOM parse of the same text in the same run: reading a
// record must cost no more than parsing the text into a tree.
#include <fmt/format.h>
#include <time.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/records.h"
#include "base/json.h"
#include "bench_common.h"

namespace {

// Process CPU time, counting every thread in the process.
double cpu_now() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// CPU seconds per call, the median of several rounds.
template <class F>
double per_call(int calls, F&& f) {
  // Seven rounds, each giving an average per call; the median of those seven is returned.
  std::vector<double> rounds;
  for (int r = 0; r < 7; ++r) {
    const double t0 = cpu_now();
    for (int i = 0; i < calls; ++i) f();
    rounds.push_back((cpu_now() - t0) / calls);
  }
  return murmo::bench::median(rounds);
}

const std::string kUser = R"({"id":18,"name":"Ada Lovelace","email":"ada@example.com","store_transcripts":true})";
const std::string kPlan =
    R"({"tier":"pro","on_pro":true,"pro_renews_at":"2026-01-01T00:00:00Z","pro_on_grace_period":false,)"
    R"("pro_ends_at":null,"credit_balance_cents":"-250","payg_grace_active":false})";
const std::string kUsage =
    R"({"free_seconds_used_this_month":1210,"free_seconds_allowance":1800,"remaining_free_seconds":590,)"
    R"("member_monthly_limit_seconds":36000,"member_seconds_used_this_month":4100,"member_remaining_seconds":31900})";
const std::string kAccount =
    R"({"user":)" + kUser + R"(,"team":{"id":2,"name":"Analytical Engines","owner_id":18},)" +
    R"("membership":{"role":"owner","status":"active","monthly_usage_limit_seconds":36000,"can_manage_team":true,)" +
    R"("can_manage_billing":true,"can_transcribe":true},"plan":)" + kPlan + R"(,"usage":)" + kUsage + "}";
const std::string kTranscribe =
    R"({"transcript":"The quick brown fox jumps over the lazy dog, and then it does it again \u2014 twice.",)"
    R"("duration_seconds":42,"session_id":"0b7c6c1e-3f0e-4d5a-9d3c-5b2f1d8e9a71","chunk_index":3,"chunk_total":4,)"
    R"("tier":"pro","used_grace":false,"balance_cents":-5,"remaining_free_seconds":590})";

// An account reply that also carries what this client does not read.
std::string with_history() {
  // Builds 200 entries the reader has no field for, each with an escaped quote inside a string.
  // The entries are spliced in ahead of the account by dropping kAccount's opening brace, giving
  // {"history":[...],"user":...}.
  std::string history = "[";
  for (int i = 0; i < 200; ++i) {
    if (i > 0) history += ',';
    history +=
        fmt::format(R"({{"at":"2026-01-{:02}","seconds":{},"words":[1,2,3],"note":"n\"{}"}})", i % 28 + 1, i * 7, i);
  }
  history += "]";
  return R"({"history":)" + history + "," + kAccount.substr(1);
}

struct Case {
  const char* name;
  std::string text;
  // Lets each case bind its record type through read_record<T>.
  double (*read)(const std::string&, int);
};

template <class T>
double read_record(const std::string& text, int calls) {
  return per_call(calls, [&] {
    auto r = murmo::base::json::read_text<T>(text);
    // Aborts on a failed read, so a failure can never pass for a fast read.
    if (!r) std::abort();
  });
}

}  // namespace

int main() {
  const Case cases[] = {
      {"Account (/api/me)", kAccount, read_record<murmo::api::Account>},
      {"TranscribeResponse (/api/transcribe)", kTranscribe, read_record<murmo::api::TranscribeResponse>},
      {"Account with 200 unknown history entries", with_history(), read_record<murmo::api::Account>},
  };
  fmt::print("json bench: reading a record from text against nlohmann::json::parse of the same text\n");
  bool all_ok = true;
  for (const Case& c : cases) {
    // Texts over 4096 bytes, here the history case at several kilobytes, get 400 calls per round
    // instead of 20000.
    const int calls = c.text.size() > 4096 ? 400 : 20000;
    const double ours = c.read(c.text, calls);
    const double reference = per_call(calls, [&] {
      auto j = nlohmann::json::parse(c.text);
      // The result is tested so the parse counts as used.
      if (j.is_null()) std::abort();
    });
    // A result below 1.0 means reading the record cost less than building the DOM.
    const double ratio = ours / reference;
    const bool ok = ratio <= 1.0;
    all_ok = all_ok && ok;
    fmt::print("{}: {} bytes, {:.2f} us per read, {:.3f} x the DOM parse (target <= 1.0) {}\n", c.name, c.text.size(),
               ours * 1e6, ratio, ok ? "ok" : "MISSED");
  }
  fmt::print("json bench: {}\n", all_ok ? "all targets met" : "a target was MISSED");
  return 0;  // a missed target is reported, not a build failure
}
