// The program's task runtime in one include: tasks on the thread pool
// (tasks.h), unbounded channels (channel.h), a lossy broadcast (broadcast.h)
// and cancellation tokens (cancellation.h). Any thread.
#pragma once

#include "base/broadcast.h"
#include "base/cancellation.h"
#include "base/channel.h"
#include "base/tasks.h"
