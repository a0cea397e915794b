#include "commands/output_pump.h"

namespace murmo::commands {

void run_ui_output_pump(platform::Shell&, base::Receiver<recorder::StateOutput> outputs) {
  while (outputs.recv()) {
  }
}

}  // namespace murmo::commands
