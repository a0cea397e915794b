// The GTK main thread: the shell binds it before GTK starts, code kept for that
// thread checks it in dev builds (MURMO_DCHECK_MAIN_THREAD), and the shell and
// the tray hand it their work through its one executor. Any thread.
#pragma once

#include "base/serial_executor.h"
#include "base/thread_check.h"

namespace murmo::platform::gtk {

class MainQueue;  // gtk_main_queue.h

// Makes the calling thread the main thread.
void bind_main_thread();
// Whether the caller is the main thread (the first caller, when none was bound).
bool on_main_thread();

// The main loop's task queue, one per process; it is never destroyed, so late
// posts from other threads always find it (and are refused once the loop has ended).
MainQueue& main_queue();
// The main thread's one executor: jobs go to main_queue() in posting order, or
// run at once when the caller is the main thread. Once the loop has ended a
// post is refused, and a caller waiting for a result gets an error at once.
const base::SerialExecutor& main_thread_executor();

}  // namespace murmo::platform::gtk

#define MURMO_DCHECK_MAIN_THREAD() MURMO_DCHECK_ON_THREAD(::murmo::platform::gtk::on_main_thread())
