#pragma once
// Messages as people see them, in the error box and on a terminal alike, without Qt: every
// room throws and shows errors through these. Texts are UTF-8.
#include <string>
#include <string_view>

// Outside bytes (a file name, an argument) as text a message can quote: valid UTF-8 kept as
// it is, each byte that is not part of valid UTF-8 written as \xHH, so that two different
// names never read the same.
std::string BytesText(std::string_view bytes);

// The text shown for an error message: a full stop is added when the last character sorts
// after "."; an empty message stays empty.
std::string ErrorText(std::string message);

// The text as the message box shows it: a text over 121 UTF-16 units (as the box counts
// them) cut to its first and last 60 around an ellipsis, never inside a character, so that
// the box stays within the screen; then control and format characters (Unicode Cc and Cf)
// written as C escapes (\t, \n, \r, \x1B, \x85, \u202E, \uFEFF, \U000E0041), so that no line
// break, terminal escape, direction override or invisible mark in a typed text reaches the
// box or a terminal, and every font can draw them. Bytes that are not UTF-8 read as \xHH.
std::string DisplayText(std::string_view text);

// Whether the character is a control or format character (Unicode categories Cc and Cf).
bool IsControlOrFormat(char32_t c);

// The message of the error currently being handled (call from a catch block); an error
// without a message gives an empty one.
std::string CurrentErrorMessage();
