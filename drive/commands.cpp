// Drive commands on channel 15.
#include "drive/drive.h"
