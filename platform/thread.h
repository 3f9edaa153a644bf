// The worker thread that runs the command loop; stopped at shutdown without its cooperation.
#pragma once

void startworker(void (*entry)(void*));
void stopworker();
