#pragma once
// Outside bytes (a file name, an argument) as text a message can quote: valid UTF-8 kept as
// it is, each byte that is not part of valid UTF-8 written as \xHH, so that two different
// names never read the same. No Qt: the readers and writers use it too.
#include <string>
#include <string_view>

std::string BytesText(std::string_view bytes);
