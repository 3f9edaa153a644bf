// The end-to-end request suite over the Windows programs under Wine: the clocked-bit cable in
// wiring A, the nibble cable, and the serial line on COM2.
#include "tests/e2e-requests/suite.h"
#include "tests/wine/targets.h"

using e2erequests::ArchivesE2E;
using e2erequests::ImageOverlaps;
using e2erequests::RelativeFiles;
using e2erequests::RequestsE2E;
using winetests::cable;

INSTANTIATE_TEST_SUITE_P(Wine, RequestsE2E,
                         ::testing::Values(winetests::cabletarget("fenneld-wa-lib", cable::clocked, 'A'),
                                           winetests::cabletarget("fenneld-nib-lib", cable::nibble, 0),
                                           winetests::comtarget()),
                         e2e::targetname());
// The image overlaps over one link: file identity and the host's renames seen from Windows.
INSTANTIATE_TEST_SUITE_P(Wine, ImageOverlaps,
                         ::testing::Values(winetests::cabletarget("fenneld-wa-lib", cable::clocked, 'A')),
                         e2e::targetname());
// Relative files over one link: .r00 files read and written in place by the Windows C runtime.
INSTANTIATE_TEST_SUITE_P(Wine, RelativeFiles,
                         ::testing::Values(winetests::cabletarget("fenneld-wa-lib", cable::clocked, 'A')),
                         e2e::targetname());
// ZIP and gzip archives over one link: zlib as linked into the Windows programs.
INSTANTIATE_TEST_SUITE_P(Wine, ArchivesE2E,
                         ::testing::Values(winetests::cabletarget("fenneld-wa-lib", cable::clocked, 'A')),
                         e2e::targetname());
