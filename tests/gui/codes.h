// Codes as shops scan them, and what a phone may send besides: the table every
// typing test types.
#pragma once

#include <string>
#include <vector>

inline const std::vector<std::string> CODES = {
    "4006381333931",                                              // EAN-13
    "Code-128 ABC/xyz 0123456789!@#$%^&*()_+",                    // ASCII with punctuation
    "~`-=[]\\;',./{}|:\"<>?",                                     // every other ASCII sign
    "Жук Ёлка ЩЪЫЬЭЮЯ щъыьэюя",                                   // Cyrillic
    "Ü É1 Ñ ß ü é ñ ç € £ ¥ ° ±",                                 // Latin-1 and €, both cases
    "\xF0\x9F\x98\x80\xF0\x9F\x8E\x89 \xE4\xB8\xAD\xE6\x96\x87",  // emoji, CJK
    "A\tB",                                                       // a tab inside a code
    "https://example.com/?q=1&x=2",                               // a URL
    "  spaces both ends  ",
    // Characters on keys in order: on Wayland, a character on a key a browser
    // treats by its physical meaning (Backspace, arrows) would act as that key.
    "abcdefghijklmnopqrstuvwxyz?XYZ",
};
