// The GTK main thread: the shell binds it before GTK starts, and code kept for
// that thread checks it in dev builds (MURMO_DCHECK_MAIN_THREAD). Any thread.
#pragma once

#include "base/thread_check.h"

namespace murmo::platform::gtk {

// Makes the calling thread the main thread.
void bind_main_thread();
// Whether the caller is the main thread (the first caller, when none was bound).
bool on_main_thread();

}  // namespace murmo::platform::gtk

#define MURMO_DCHECK_MAIN_THREAD() MURMO_DCHECK_ON_THREAD(::murmo::platform::gtk::on_main_thread())
