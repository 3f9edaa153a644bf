// The status window: dialog 101 on Windows; a text panel on a terminal elsewhere, or nothing
// when the program has no terminal.
#pragma once

#include <cstddef>
#include <cstdint>

// What is served, for the window: the link and its device, each a short line; the folder is the
// working directory at the call. Called once, before panel_show.
void panel_served(const char* link, const char* device);
// Create and show the window (start-up step 6).
void panel_show();
// Pump window messages until the window's button is pressed. Headless: never returns;
// only a signal ends the program.
void panel_run();
// The last log text, for the panel's live line. Called by the worker only; never blocks.
void panel_note(const char* text, std::size_t length);
// The state of a line that can go away (the serial line): up or down, shown on the panel.
void panel_line(bool up);
// The disk a change from the PC side entered (its name and its place in the swap list), shown
// until the next change. Called by the worker only; never blocks.
void panel_disk(const char* text);
// Data bytes moved since start, for the live line.
void panel_bytes(std::uint64_t total);
// Give the terminal back as it was; safe in a signal handler.
void panel_restore();
