// The whole request suite (LOAD, SAVE, listings, the error channel) over the serial line.
#include "tests/e2e-requests/suite.h"

namespace e2erequests {

INSTANTIATE_TEST_SUITE_P(Serial, RequestsE2E, ::testing::Values(e2e::serialtarget()), e2e::targetname());

} // namespace e2erequests
