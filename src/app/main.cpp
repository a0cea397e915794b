// The program's entry: hands start-up the desktop's own pieces (Secret Service,
// the StatusNotifierItem tray, X11 chords and typing, PulseAudio, the GTK shell)
// and never returns. Main thread.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/startup.h"
#include "platform/linux/glib_log.h"
#include "platform/linux/pulse_host.h"
#include "platform/linux/secret_vault.h"
#include "platform/linux/sni_tray.h"
#include "platform/linux/x11_hotkeys.h"
#include "platform/linux/x11_keyboard.h"
#include "platform/shell.h"

int main(int argc, char** argv) {
  using namespace murmo;
  // Before any library logs: their records go through the program's filter.
  platform::route_glib_logs();
  app::RunPlatform desktop;
  desktop.vault = std::make_shared<platform::SecretServiceVault>();
  desktop.setup.make_tray_host = platform::make_sni_tray_host;
  desktop.setup.open_hotkeys = platform::open_x11_hotkeys;
  desktop.setup.keyboard = platform::open_x11_keyboard;
  desktop.setup.audio_host = platform::make_pulse_audio_host();
  desktop.setup.host_name = app::system_host_name;
  desktop.claim_instance = platform::claim_instance;
  desktop.run_shell = [](platform::ShellConfig config, platform::ShellHooks hooks, std::vector<std::string> args,
                         std::unique_ptr<platform::PrimaryInstance> instance) {
    return platform::run_shell(std::move(config), std::move(hooks), std::move(args), std::move(instance));
  };
  app::run(desktop, std::vector<std::string>(argv, argv + argc));
}
