// SIGINT and SIGTERM (and a closed console) run the shutdown handler.
#pragma once

void installshutdown(void (*handler)(int));
// Keep further shutdown signals off the calling thread while it shuts down.
void holdshutdown();
// How the program is stopped and where to read more, in this platform's words (for --help).
extern const char stophelp[];
// SIGUSR1 and SIGUSR2 ask for the next and the previous disk of the swap list (for a server
// without a panel); the worker makes the change between requests. Nothing on Windows.
void installdiskchange();
