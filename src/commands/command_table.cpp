/*
 * Maps page command names to their bodies and decides where each runs. dispatch_command scans the
 * fixed table linearly by name: an Inline body runs on the thread that delivered the call, and a
 * Task body is spawned onto the runtime with its own copy of the call. Names should be unique,
 * because the first match returns and later entries with the same name are never reached.
 */
#include "commands/command_table.h"

#include <array>

#include "commands/account.h"
#include "commands/deep_link.h"
#include "commands/recording_commands.h"
#include "commands/settings_update.h"
#include "commands/sign_in.h"
#include "commands/system_commands.h"
#include "commands/ui_commands.h"

namespace murmo::commands {
namespace {

// Where a body runs: Inline on the thread that called dispatch_command, Task on a runtime worker.
enum class Runs { Inline, Task };

struct Command {
  std::string_view name;
  Runs runs;
  void (*body)(const platform::CommandCall&);
};

// The size 29 must equal the entry count: more entries do not compile, and fewer leave trailing
// entries with empty names and null bodies.
constexpr std::array<Command, 29> kCommands{{
    {"login", Runs::Task, login_command},
    {"verify_two_factor", Runs::Task, verify_two_factor_command},
    {"logout", Runs::Task, logout_command},
    {"register", Runs::Task, register_command},
    {"oauth_start", Runs::Task, oauth_start_command},
    {"oauth_exchange", Runs::Task, oauth_exchange_command},
    {"peek_pending_oauth_code", Runs::Inline, peek_pending_oauth_code_command},
    {"oauth_cancel", Runs::Inline, oauth_cancel_command},
    {"get_account", Runs::Task, get_account_command},
    {"refresh_account", Runs::Task, refresh_account_command},
    {"get_settings", Runs::Inline, get_settings_command},
    {"update_settings", Runs::Task, update_settings_command},
    {"list_input_devices", Runs::Inline, list_input_devices_command},
    {"start_recording", Runs::Inline, start_recording_command},
    {"stop_recording", Runs::Inline, stop_recording_command},
    {"cancel_recording", Runs::Inline, cancel_recording_command},
    {"open_logs_folder", Runs::Inline, open_logs_folder_command},
    {"validate_hotkey", Runs::Inline, validate_hotkey_command},
    {"get_latest_transcript", Runs::Inline, get_latest_transcript_command},
    {"check_for_update", Runs::Task, check_for_update_command},
    {"show_toast", Runs::Task, show_toast_command},
    {"get_latest_toast", Runs::Inline, get_latest_toast_command},
    {"subscribe_levels", Runs::Task, subscribe_levels_command},
    {"unsubscribe_levels", Runs::Inline, unsubscribe_levels_command},
    {"pause_recording", Runs::Inline, pause_recording_command},
    {"resume_recording", Runs::Inline, resume_recording_command},
    {"sweep_tmp", Runs::Inline, sweep_tmp_command},
    {"show_waveform_popover", Runs::Task, show_waveform_popover_command},
    {"hide_waveform_popover", Runs::Task, hide_waveform_popover_command},
}};

}  // namespace

// Example: "get_settings" matches an Inline entry, so its body runs before this returns true;
// "get_account" is spawned, and true returns at once, possibly before the reply.
bool dispatch_command(platform::CommandCall& call) {
  for (const Command& command : kCommands) {
    // Exact, case-sensitive comparison against the call's name.
    if (command.name != call.name()) continue;
    if (command.runs == Runs::Inline) {
      command.body(call);
    } else {
      // The task owns a copy of the call and answers it; its handle is dropped.
      (void)base::spawn([body = command.body, call] { body(call); });
    }
    return true;
  }
  // No entry matched, so the caller answers the call.
  return false;
}

}  // namespace murmo::commands
