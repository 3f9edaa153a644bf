// The whole request suite (LOAD, SAVE, listings, the error channel) over the nibble cable.
#include "tests/e2e-requests/suite.h"

namespace e2erequests {

INSTANTIATE_TEST_SUITE_P(Nibble, RequestsE2E, ::testing::Values(e2e::nibbletarget()), e2e::targetname());

} // namespace e2erequests
