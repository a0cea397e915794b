/*
 * Builds the JSON text the pages receive for recorder states and outputs. A state becomes a bare
 * JSON string of its name. An output becomes one object whose "event" key names the variant,
 * filled by a std::visit over the output with one lambda per alternative.
 */
#include "commands/state_output_json.h"

#include <variant>

#include "base/json.h"

namespace murmo::commands {

namespace {

using recorder::StateOutput;

// Merges the lambdas into one callable, so std::visit picks the overload that matches the held
// alternative; an alternative with no lambda stops the build.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Deduction guide, so that Overload{...} takes its lambdas' types without spelling them out.
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

std::string serialize_recorder_state(recorder::RecorderState state) {
  std::string out;
  base::json::write_string(out, recorder::recorder_state_name(state));
  return out;
}

// Texts from outside (transcripts, service messages) may hold broken UTF-8; the
// writer replaces it, so the output is always valid JSON.
std::string serialize_state_output(const StateOutput& output) {
  std::string out;
  base::json::ObjectWriter w(out);
  std::visit(Overload{
                 [&](const StateOutput::Transition& t) {
                   w.field("event", "transition").field("state", recorder::recorder_state_name(t.state));
                 },
                 [&](const StateOutput::TranscriptionDone& d) {
                   w.field("event", "transcription_done")
                       .field("text", d.text)
                       .field("chars", d.chars)
                       .field("seconds", d.seconds)
                       .field("tier", d.tier)
                       .field("remaining_free_seconds", d.remaining_free_seconds)
                       .field("balance_cents", d.balance_cents)
                       .field("session_id", d.session_id)
                       .field("injector", recorder::injector_kind_name(d.injector));
                 },
                 [&](const StateOutput::Error& e) {
                   w.field("event", "error").field("kind", recorder::error_kind_name(e.kind));
                   // "reason" is written only when present, so error objects differ in their key
                   // count; "actionable_url" is always written.
                   if (e.reason) w.field("reason", *e.reason);
                   w.field("message", e.message).field("actionable_url", e.actionable_url);
                 },
             },
             output.value);
  // Closed after the visit, so each branch only adds fields to the open object.
  w.close();
  return out;
}

}  // namespace murmo::commands
