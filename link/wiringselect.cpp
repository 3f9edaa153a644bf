// The wiring of this program; FENNELD_WIRING ('A' to 'D') is set by the build.
#include "link/wiring.h"

const wiring* cable = &wirings[FENNELD_WIRING - 'A'];
