// SIGINT and SIGTERM (and a closed console) run the shutdown handler.
#pragma once

void installshutdown(void (*handler)(int));
