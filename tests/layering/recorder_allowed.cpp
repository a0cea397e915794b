// Compiled as a recorder source by the layering check: headers of the layers
// below the recorder are reachable.
#include "audio/capture.h"
#include "auth/token_store.h"
#include "base/json.h"
#include "paste/injector.h"
#include "platform/shell.h"
#include "recorder/events_states_outputs.h"
