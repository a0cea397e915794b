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

// `tmp` inside the application's data folder, or `tmp` in the private
// fallback folder when that folder could not be resolved (empty when that is
// not private either, so every write fails).
std::filesystem::path tmp_dir_for(const Result<std::filesystem::path>& app_data_dir);

// Chooses the folder, creates it and empties it; failures are left for the
// first segment write to report.
std::filesystem::path prepare_tmp_dir(const Result<std::filesystem::path>& app_data_dir);

// "{session}-{index}.mp3".
std::string segment_file_name(std::string_view session_id, std::size_t index);

// None of the operations below follows a symbolic link: a folder that is a
// link is neither written nor emptied through it, and an entry that is a link
// is removed as a link.

// Creates the segment file `name` fresh in the folder (never over an existing
// entry) and writes `bytes`; the error is the system's text.
Result<void> write_segment_file(const std::filesystem::path& dir, const std::string& name, std::string_view bytes);
// Deletes one entry of the folder; ignores failures.
void remove_segment_file(const std::filesystem::path& dir, const std::string& name);

// Deletes the folder's entries (sub-folders stay) and gives the total size of
// the plain files found; 0 when the folder is missing, the system's error when
// it cannot be listed, and an error with a warning when it is a link.
Result<std::uint64_t> sweep_tmp_dir(const std::filesystem::path& dir);

// Deletes every entry whose name begins with the session id; ignores failures.
void remove_session_files(const std::filesystem::path& dir, std::string_view session_id);

}  // namespace murmo::recorder
