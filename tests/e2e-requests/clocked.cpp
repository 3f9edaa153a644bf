// The request suite over the clocked-bit cable: wiring A, and wiring D, whose client lines are
// read back from the control register; the image overlaps, direct access, the clock and relative
// files over wiring A.
#include "tests/e2e-requests/suite.h"

namespace e2erequests {

INSTANTIATE_TEST_SUITE_P(Clocked, RequestsE2E,
                         ::testing::Values(e2e::clockedtarget("fenneld-wa-lib", 'A'),
                                           e2e::clockedtarget("fenneld-wd-lib", 'D')),
                         e2e::targetname());
INSTANTIATE_TEST_SUITE_P(Clocked, ImageOverlaps, ::testing::Values(e2e::clockedtarget("fenneld-wa-lib", 'A')),
                         e2e::targetname());
INSTANTIATE_TEST_SUITE_P(Clocked, DirectAccessE2E, ::testing::Values(e2e::clockedtarget("fenneld-wa-lib", 'A')),
                         e2e::targetname());
INSTANTIATE_TEST_SUITE_P(Clocked, ClockE2E, ::testing::Values(e2e::clockedtarget("fenneld-wa-lib", 'A')),
                         e2e::targetname());
INSTANTIATE_TEST_SUITE_P(Clocked, ArchivesE2E, ::testing::Values(e2e::clockedtarget("fenneld-wa-lib", 'A')),
                         e2e::targetname());
INSTANTIATE_TEST_SUITE_P(Clocked, G64AndLynxE2E, ::testing::Values(e2e::clockedtarget("fenneld-wa-lib", 'A')),
                         e2e::targetname());
INSTANTIATE_TEST_SUITE_P(Clocked, RelativeFiles, ::testing::Values(e2e::clockedtarget("fenneld-wa-lib", 'A')),
                         e2e::targetname());

} // namespace e2erequests
