// The recorder's vocabulary: the events the state machine is told, the states
// it moves through and the outputs it and each pipeline publish, with their
// names and log forms. Plain values; any thread.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/hotkeys.h"
#include "platform/injector_kind.h"

namespace murmo::recorder {

// The edge of the record chord, as the hot key service reports it; only
// Pressed starts or stops a recording.
using HotkeyEdge = platform::KeyEdge;

enum class RecorderState : std::uint8_t {
  Idle = 0,
  Armed = 1,
  Recording = 2,
  Encoding = 3,
  Uploading = 4,
  Injecting = 5,
  Paused = 6,
};

enum class ErrorKind : std::uint8_t { Auth, Quota, Network, Server, Client, Audio, Injector };

// The injector kinds lie below both the paste layer that returns them and the
// outputs that carry them.
using platform::injector_kind_name;
using platform::InjectorKind;

// The input of the state machine, carried on the recorder's event channel.
struct RecorderEvent {
  struct Hotkey {
    HotkeyEdge edge;
    bool operator==(const Hotkey&) const = default;
  };
  struct ToggleRecording {
    bool operator==(const ToggleRecording&) const = default;
  };
  struct Cancel {
    bool operator==(const Cancel&) const = default;
  };
  struct Pause {
    bool operator==(const Pause&) const = default;
  };
  struct Resume {
    bool operator==(const Resume&) const = default;
  };
  // No token means signed out; that differs from an empty token.
  struct TokenUpdated {
    std::optional<std::string> token;
    bool operator==(const TokenUpdated&) const = default;
  };
  // The microphone of capture `recording` went away (unplugged, or its
  // stream ended); the number tells a late report from the current capture's.
  struct InputLost {
    std::uint64_t recording = 0;
    std::string reason;
    bool operator==(const InputLost&) const = default;
  };
  // `pipeline` tells a cancelled pipeline's late reports from the current one's.
  struct PipelineProgress {
    RecorderState state;
    std::uint64_t pipeline = 0;
    bool operator==(const PipelineProgress&) const = default;
  };

  using Variant =
      std::variant<Hotkey, ToggleRecording, Cancel, Pause, Resume, TokenUpdated, PipelineProgress, InputLost>;
  Variant value;

  template <class T>
  requires std::constructible_from<Variant, T&&> RecorderEvent(T&& v)
      : value(std::forward<T>(v)) {}  // NOLINT: implicit on purpose

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }
  bool operator==(const RecorderEvent&) const = default;
};

// What the recorder publishes on the output channel.
struct StateOutput {
  struct Transition {
    RecorderState state;
    bool operator==(const Transition&) const = default;
  };
  struct TranscriptionDone {
    std::string text;
    std::uint64_t chars = 0;
    std::uint32_t seconds = 0;
    std::string tier;
    std::int32_t remaining_free_seconds = 0;
    std::int64_t balance_cents = 0;
    std::string session_id;
    InjectorKind injector = InjectorKind::Direct;
    bool operator==(const TranscriptionDone&) const = default;
  };
  struct Error {
    ErrorKind kind;
    std::optional<std::string> reason;
    std::string message;
    std::optional<std::string> actionable_url;
    bool operator==(const Error&) const = default;
  };

  using Variant = std::variant<Transition, TranscriptionDone, Error>;
  Variant value;

  template <class T>
  requires std::constructible_from<Variant, T&&> StateOutput(T&& v)
      : value(std::forward<T>(v)) {}  // NOLINT: implicit on purpose

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }
  bool operator==(const StateOutput&) const = default;
};

// An error with neither a reason nor a link to act on.
inline StateOutput::Error plain_error(ErrorKind kind, std::string message) {
  return StateOutput::Error{kind, std::nullopt, std::move(message), std::nullopt};
}

// Lower-case names as pages and files see them: "idle", "audio", "direct".
std::string_view recorder_state_name(RecorderState state);
std::string_view error_kind_name(ErrorKind kind);

// Log forms, for diagnostics only: variant names, the payload in parentheses.
std::string_view log_form(RecorderState state);    // "Recording"
std::string_view log_form(ErrorKind kind);         // "Audio"
using platform::log_form;                          // HotkeyEdge: "Pressed"; InjectorKind: "Direct"
std::string log_form(const RecorderEvent& event);  // "Hotkey(Pressed)", "ToggleRecording"
std::string log_form(const StateOutput& output);   // "Transition(Idle)", ...

}  // namespace murmo::recorder
