// A modal error message with one OK button (MessageBoxW on Windows, a small
// window of our own elsewhere). Returns once the user has dismissed it; a
// message that cannot be shown is dropped.
#pragma once

void show_error_message(const char* caption_utf8, const char* text_utf8);

// An answer to the command line (`--help`): on standard output where there is
// a terminal to read it, in a message box on Windows, whose program has none.
void show_command_line_answer(const char* caption_utf8, const char* text_utf8);
