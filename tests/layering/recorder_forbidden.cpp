// Compiled as a recorder source by the layering check: a header of a layer
// above the recorder must not be found.
#include "commands/state.h"
