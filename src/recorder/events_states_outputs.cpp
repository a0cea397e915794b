/*
 * Gives the recorder's enums their two spellings and renders events and outputs as one-line log
 * text. Each enum has one table pairing the lower-case wire name with the log name, and
 * base::enum_name reads it. The log_form overloads for events and outputs visit the variant and
 * build each alternative's text, calling the enum log forms for nested values. No state is kept,
 * so any thread may call these.
 */
#include "recorder/events_states_outputs.h"

#include <fmt/format.h>

#include "base/enum_names.h"

namespace murmo::recorder {

namespace {

// Merges several lambdas into one callable that has all their call operators, so std::visit picks
// the lambda that matches each alternative's type.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Lets Overload{...} deduce its base classes from the lambdas it is given.
template <class... F>
Overload(F...) -> Overload<F...>;

// There is one entry per enumerator, in declaration order; the wire name is the lower-case form
// and the log name matches the enumerator.
constexpr base::EnumName<RecorderState> kStateNames[] = {
    {RecorderState::Idle, "idle", "Idle"},
    {RecorderState::Armed, "armed", "Armed"},
    {RecorderState::Recording, "recording", "Recording"},
    {RecorderState::Encoding, "encoding", "Encoding"},
    {RecorderState::Uploading, "uploading", "Uploading"},
    {RecorderState::Injecting, "injecting", "Injecting"},
    {RecorderState::Paused, "paused", "Paused"},
};

constexpr base::EnumName<ErrorKind> kErrorKindNames[] = {
    {ErrorKind::Auth, "auth", "Auth"},
    {ErrorKind::Quota, "quota", "Quota"},
    {ErrorKind::Network, "network", "Network"},
    {ErrorKind::Server, "server", "Server"},
    {ErrorKind::Client, "client", "Client"},
    {ErrorKind::Audio, "audio", "Audio"},
    {ErrorKind::Injector, "injector", "Injector"},
};

}  // namespace

std::string_view recorder_state_name(RecorderState state) {
  return base::enum_name(kStateNames, state, RecorderState::Idle).wire;
}

std::string_view error_kind_name(ErrorKind kind) {
  return base::enum_name(kErrorKindNames, kind, ErrorKind::Client).wire;
}

std::string_view log_form(RecorderState state) {
  return base::enum_name(kStateNames, state, RecorderState::Idle).log;
}

std::string_view log_form(ErrorKind kind) {
  return base::enum_name(kErrorKindNames, kind, ErrorKind::Client).log;
}

// std::visit needs every lambda to return the same type, hence std::string even for the fixed
// names; a missing alternative stops this from compiling.
std::string log_form(const RecorderEvent& event) {
  return std::visit(Overload{
                        [](const RecorderEvent::Hotkey& h) { return fmt::format("Hotkey({})", log_form(h.edge)); },
                        [](const RecorderEvent::ToggleRecording&) { return std::string("ToggleRecording"); },
                        [](const RecorderEvent::Cancel&) { return std::string("Cancel"); },
                        [](const RecorderEvent::Pause&) { return std::string("Pause"); },
                        [](const RecorderEvent::Resume&) { return std::string("Resume"); },
                        // The token is a secret: the log only says whether there is one.
                        [](const RecorderEvent::TokenUpdated& t) {
                          // A present but empty token still logs as Some(<redacted>), because only
                          // its presence is tested.
                          return std::string(t.token ? "TokenUpdated(Some(<redacted>))" : "TokenUpdated(None)");
                        },
                        [](const RecorderEvent::PipelineProgress& p) {
                          return fmt::format("PipelineProgress({})", log_form(p.state));
                        },
                        [](const RecorderEvent::InputLost& l) { return fmt::format("InputLost({})", l.reason); },
                    },
                    event.value);
}

std::string log_form(const StateOutput& output) {
  return std::visit(
      Overload{
          [](const StateOutput::Transition& t) { return fmt::format("Transition({})", log_form(t.state)); },
          // The dictated text stays out of the log; its length says enough.
          [](const StateOutput::TranscriptionDone& d) {
            return fmt::format("TranscriptionDone(chars={}, seconds={}, tier={}, session_id={}, injector={})", d.chars,
                               d.seconds, d.tier, d.session_id, log_form(d.injector));
          },
          [](const StateOutput::Error& e) {
            // An absent reason or link prints as None, e.g. Error(Auth, reason=None,
            // message=Please sign in again., actionable_url=None).
            return fmt::format("Error({}, reason={}, message={}, actionable_url={})", log_form(e.kind),
                               e.reason.value_or("None"), e.message, e.actionable_url.value_or("None"));
          },
      },
      output.value);
}

}  // namespace murmo::recorder
