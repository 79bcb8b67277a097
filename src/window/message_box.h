// A modal error message with one OK button (MessageBoxW on Windows, a small
// window of our own elsewhere). Returns once the user has dismissed it; a
// message that cannot be shown is dropped.
#pragma once

void show_error_message(const char* caption_utf8, const char* text_utf8);
