// The window shell over GTK 3 and WebKitGTK 4.1: run_shell (shell.h) builds it.
// Pages are served from the asset lookup on a scheme of their own; every view
// after the first is a related view, so all pages share one web process.
#pragma once

#include "platform/shell.h"
