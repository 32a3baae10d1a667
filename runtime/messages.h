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

// The text with control and format characters (Unicode Cc and Cf) written as C escapes (\t,
// \n, \r, \x1B, \x85, \u202E, \uFEFF, \U000E0041), so that no line break, terminal escape,
// direction override or invisible mark in a typed text reaches a box or a terminal, and every
// font can draw them; bytes that are not UTF-8 read as \xHH. Nothing is cut: what a terminal
// shows.
std::string EscapedText(std::string_view text);

// The text as the message box shows it: EscapedText, and where the text is over 121 UTF-16
// units (as the box counts them), the quoted value in it (from its first quote to its last:
// what the user typed or a file held) cut in its middle to an ellipsis, never to fewer than
// 20 units a side and never inside a character. The reason, a path or a list around it are
// never cut: the box wraps them.
std::string DisplayText(std::string_view text);

// Appends c in UTF-8; a surrogate, which no UTF-8 text holds, as the three bytes it would take.
void AppendUtf8(std::string& out, char32_t c);

// Whether the character is a control or format character (Unicode categories Cc and Cf).
bool IsControlOrFormat(char32_t c);

// The message of the error currently being handled (call from a catch block); an error
// without a message gives an empty one.
std::string CurrentErrorMessage();
