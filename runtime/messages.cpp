#include "runtime/messages.h"

#include <algorithm>
#include <exception>
#include <new>
#include <vector>

#include "runtime/errors.h"

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void AppendHex(std::string& out, char32_t value, int digits) {
  for (int i = digits - 1; i >= 0; --i) out += kHex[value >> (4 * i) & 15];
}

// The length of the well-formed UTF-8 sequence at bytes[i] (RFC 3629: no overlong forms, no
// surrogates, nothing past U+10FFFF), 0 where none starts there; its character in c.
std::size_t Sequence(std::string_view bytes, std::size_t i, char32_t& c) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead < 0x80) {
    length = 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  }
  if (length == 0 || i + length > bytes.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char b = byte(i + k);
    if (k == 1 ? b < low || b > high : b < 0x80 || b > 0xBF) return 0;
  }
  c = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) c = c << 6 | (byte(i + k) & 0x3F);
  return length;
}

// A piece of a text: one character (as its bytes) or one byte that is not UTF-8.
struct Piece {
  std::size_t start, length;
  char32_t c;
  bool valid;
  int Units() const { return valid && c > 0xFFFF ? 2 : 1; }
};

// Format characters (Cf) above U+00FF, as ranges of the Unicode character database (14.0,
// as Debian's Qt knows them: a test holds the two together).
constexpr char32_t kFormat[][2] = {
    {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
    {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},
    {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},
    {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x13438},
    {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
};

}  // namespace

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | c >> 6);
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | c >> 12);
    out += char(0x80 | (c >> 6 & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | c >> 18);
    out += char(0x80 | (c >> 12 & 0x3F));
    out += char(0x80 | (c >> 6 & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

bool IsControlOrFormat(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD) return true;
  for (const auto& range : kFormat) {
    if (c >= range[0] && c <= range[1]) return true;
  }
  return false;
}

std::string BytesText(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t c;
    if (const std::size_t length = Sequence(bytes, i, c)) {
      text.append(bytes.substr(i, length));
      i += length;
    } else {
      text += "\\x";
      AppendHex(text, static_cast<unsigned char>(bytes[i]), 2);
      ++i;
    }
  }
  return text;
}

std::string ErrorText(std::string message) {
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') message += '.';
  return message;
}

namespace {

std::vector<Piece> Pieces(std::string_view text) {
  std::vector<Piece> pieces;
  pieces.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const std::size_t length = Sequence(text, i, c);
    pieces.push_back(
        {i, length ? length : 1, length ? c : static_cast<unsigned char>(text[i]), length != 0});
    i += pieces.back().length;
  }
  return pieces;
}

std::size_t Units(const std::vector<Piece>& pieces, std::size_t from, std::size_t to) {
  std::size_t units = 0;
  for (std::size_t i = from; i < to; ++i) units += pieces[i].Units();
  return units;
}

// The pieces [first, last) of text written with control and format characters escaped and
// bytes that are not UTF-8 as \xHH.
void AppendEscaped(std::string& shown, std::string_view text, const std::vector<Piece>& pieces,
                   std::size_t first, std::size_t last) {
  for (std::size_t i = first; i < last; ++i) {
    const Piece& p = pieces[i];
    if (!p.valid) {
      shown += "\\x";
      AppendHex(shown, p.c, 2);
    } else if (!IsControlOrFormat(p.c)) {
      shown.append(text.substr(p.start, p.length));
    } else if (p.c == '\t') {
      shown += "\\t";
    } else if (p.c == '\n') {
      shown += "\\n";
    } else if (p.c == '\r') {
      shown += "\\r";
    } else if (p.c <= 0xFF) {
      shown += "\\x";
      AppendHex(shown, p.c, 2);
    } else if (p.c <= 0xFFFF) {
      shown += "\\u";
      AppendHex(shown, p.c, 4);
    } else {
      shown += "\\U";
      AppendHex(shown, p.c, 8);
    }
  }
}

}  // namespace

std::string EscapedText(std::string_view text) {
  const std::vector<Piece> pieces = Pieces(text);
  std::string shown;
  shown.reserve(text.size() + 8);
  AppendEscaped(shown, text, pieces, 0, pieces.size());
  return shown;
}

std::string DisplayText(std::string_view text) {
  const std::vector<Piece> pieces = Pieces(text);
  // The quoted value: from the first quote to the last, so that a quote typed inside it
  // does not end it early.
  constexpr std::size_t kRoom = 121, kKeptOfValue = 20;
  std::size_t cutStart = pieces.size(), cutEnd = pieces.size();
  const std::size_t units = Units(pieces, 0, pieces.size());
  std::size_t open = pieces.size(), close = pieces.size();
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (!pieces[i].valid || pieces[i].c != '\'') continue;
    if (open == pieces.size()) {
      open = i;
    } else {
      close = i;
    }
  }
  if (units > kRoom && close < pieces.size()) {
    const std::size_t valueUnits = Units(pieces, open + 1, close);
    const std::size_t excess = units + 1 - kRoom;  // the ellipsis takes one
    if (valueUnits > 2 * kKeptOfValue) {
      const std::size_t kept = valueUnits - std::min(excess, valueUnits - 2 * kKeptOfValue);
      const std::size_t headUnits = kept - kept / 2, tailUnits = kept / 2;
      // A character that would be split is dropped whole.
      std::size_t counted = 0;
      for (cutStart = open + 1; counted + pieces[cutStart].Units() <= headUnits; ++cutStart)
        counted += pieces[cutStart].Units();
      counted = 0;
      for (cutEnd = close; counted + pieces[cutEnd - 1].Units() <= tailUnits; --cutEnd)
        counted += pieces[cutEnd - 1].Units();
    }
  }
  std::string shown;
  shown.reserve(text.size() + 8);
  if (cutStart >= cutEnd) {
    AppendEscaped(shown, text, pieces, 0, pieces.size());
    return shown;
  }
  AppendEscaped(shown, text, pieces, 0, cutStart);
  AppendUtf8(shown, 0x2026);
  AppendEscaped(shown, text, pieces, cutEnd, pieces.size());
  return shown;
}

std::string CurrentErrorMessage() {
  try {
    throw;
  } catch (const Exception& e) {
    return e.Message();
  } catch (const std::bad_alloc&) {
    // Its what() is an implementation's name for it, which says nothing to a person.
    return "Out of memory";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return {};
  }
}
