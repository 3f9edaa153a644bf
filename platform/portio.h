// The processor's own port instructions, and the right to use the three port addresses.
#pragma once

// Obtain the right to use ports first..first+count-1; ends the program when refused.
void portrights(unsigned short first, unsigned short count);
void portout(unsigned char value, unsigned short port);
unsigned char portin(unsigned short port);
