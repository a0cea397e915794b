/*
 * Page commands for the system: listing audio inputs, opening the log folder and checking for an
 * update. Each looks up what it needs from the shell or its state registry and rejects with that
 * lookup's message when it fails.
 */
#include "commands/system_commands.h"

#include <filesystem>
#include <system_error>

#include "audio/capture.h"
#include "base/files.h"
#include "commands/app_state.h"
#include "platform/audio_host.h"
#include "update/update_check.h"

namespace murmo::commands {

void list_input_devices_command(const platform::CommandCall& call) {
  auto host = call.state<platform::AudioHost>("host");
  if (!host) return call.reject(host.error().message());
  std::string default_name;
  // No default device, or one whose name cannot be read, leaves the default name empty.
  if (auto device = (*host)->default_input_device()) {
    if (auto name = device->name()) default_name = std::move(*name);
  }
  std::vector<audio::InputDeviceInfo> infos;
  // A failed enumeration is an empty list, never an error.
  if (auto devices = (*host)->input_devices()) {
    // Null devices and devices whose info cannot be read are skipped, so the list holds only
    // readable inputs.
    for (const auto& device : *devices)
      if (device)
        if (auto info = audio::input_device_info(*device, default_name)) infos.push_back(std::move(*info));
  }
  call.resolve(audio::serialize_input_devices(infos));
}

void open_logs_folder_command(const platform::CommandCall& call) {
  auto folder = call.shell().app_log_dir();
  if (!folder) return call.reject(folder.error().message());
  std::error_code ec;
  // The folder is created first so that it can be opened on a fresh install; a folder that already
  // exists is not an error.
  std::filesystem::create_directories(*folder, ec);
  if (ec) return call.reject(base::files::os_error_text(ec.value()));
  // Handed to the desktop's default folder handler; no command line is built.
  if (auto opened = call.shell().open_folder(*folder); !opened) return call.reject(opened.error().message());
  call.resolve_null();
}

void check_for_update_command(const platform::CommandCall& call) {
  auto data = app_state_arg(call, "data");
  if (!data) return call.reject(data.error().message());
  // The read lock ends with this statement, so the network check runs without holding it.
  const std::string base_url = (*data)->settings.read()->api_base_url;
  auto info = update::check_for_update(base_url);
  if (!info) return call.reject(info.error().message());
  call.resolve(update::update_info_json(*info));
}

}  // namespace murmo::commands
