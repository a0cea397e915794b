// The folder that holds a recording's MP3 segment files between writing and
// upload, the segment file names, and its two clean-ups. Blocking file-system
// calls; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace murmo::recorder {

// `tmp` inside the application's data folder, or `murmo` in the system's
// temporary folder when that folder could not be resolved.
std::filesystem::path tmp_dir_for(const Result<std::filesystem::path>& app_data_dir);

// Chooses the folder, creates it and empties it; failures are left for the
// first segment write to report.
std::filesystem::path prepare_tmp_dir(const Result<std::filesystem::path>& app_data_dir);

// "{session}-{index}.mp3".
std::string segment_file_name(std::string_view session_id, std::size_t index);

// Deletes the folder's entries (sub-folders stay) and gives the total size of
// the plain files found; 0 when the folder is missing, the system's error when
// it cannot be listed.
Result<std::uint64_t> sweep_tmp_dir(const std::filesystem::path& dir);

// Deletes every entry whose name begins with the session id; ignores failures.
void remove_session_files(const std::filesystem::path& dir, std::string_view session_id);

}  // namespace murmo::recorder
