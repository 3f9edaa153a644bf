// The worker thread that runs the command loop; stopped at shutdown without its cooperation.
#pragma once

void startworker(void (*entry)(void*));
void stopworker();
// Wait for ever: a thread that must not go on while another ends the process.
[[noreturn]] void parkthread();
