// The page commands around recordings, all inline on the calling thread: the
// five that send a recorder event, the segment-folder sweep and the latest
// transcript.
#pragma once

#include "platform/shell.h"

namespace murmo::commands {

void start_recording_command(const platform::CommandCall& call);
void stop_recording_command(const platform::CommandCall& call);
void cancel_recording_command(const platform::CommandCall& call);
void pause_recording_command(const platform::CommandCall& call);
void resume_recording_command(const platform::CommandCall& call);
void sweep_tmp_command(const platform::CommandCall& call);
void get_latest_transcript_command(const platform::CommandCall& call);

}  // namespace murmo::commands
