/* The texts of the status window, shared by the Windows dialog template and the terminal panel. */
#ifndef FENNELD_TEXTS_H
#define FENNELD_TEXTS_H

#include "resources/version.h"

#define FENNELD_CAPTION "Skylark fennel " FENNELD_VERSION
#define FENNELD_TEXT102 "CORVID 0.90 Skylark fileserver"
#define FENNELD_TEXT103 "Serves this PC's files to a"
#define FENNELD_TEXT104 "Commodore 64 as one more drive."
#define FENNELD_TEXT105 "By the fenneld developers."
#define FENNELD_TEXT106 "Free software under the MIT licence,"
#define FENNELD_TEXT107 "with no warranty of any kind."
#define FENNELD_BUTTON "&Close Skylark"
#define FENNELD_NEXTDISK "&Next disk"
#define FENNELD_PREVIOUSDISK "&Previous"
#define FENNELD_FIRSTDISK "&First disk"
#define FENNELD_NODISK "Disk change: none yet"

#endif
