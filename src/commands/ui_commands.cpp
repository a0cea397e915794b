/*
 * Defines each of the six run-time window command bodies as an immediate rejection with the text
 * "not built"; none of them reads an argument or touches a window.
 */
#include "commands/ui_commands.h"

namespace murmo::commands {

void show_toast_command(const platform::CommandCall& call) { call.reject("not built"); }
void get_latest_toast_command(const platform::CommandCall& call) { call.reject("not built"); }
void subscribe_levels_command(const platform::CommandCall& call) { call.reject("not built"); }
void unsubscribe_levels_command(const platform::CommandCall& call) { call.reject("not built"); }
void show_waveform_popover_command(const platform::CommandCall& call) { call.reject("not built"); }
void hide_waveform_popover_command(const platform::CommandCall& call) { call.reject("not built"); }

}  // namespace murmo::commands
