#include "platform/linux/gtk_main_thread.h"

namespace murmo::platform::gtk {
namespace {

base::ThreadChecker& main_thread() {
  static base::ThreadChecker checker;
  return checker;
}

}  // namespace

void bind_main_thread() {
  main_thread().detach();
  (void)main_thread().called_on_valid_thread();
}

bool on_main_thread() {
  return main_thread().called_on_valid_thread();
}

}  // namespace murmo::platform::gtk
