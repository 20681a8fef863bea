#include "view/render.h"

#include <array>
#include <optional>

namespace velmor::view {

namespace {

// Code page 437 as printable characters, 0x00 to 0xFF. The low 32 and 0x7F
// are the PC's graphic forms; the viewer only uses them where a code asks for
// a character (0x06 0x06), never for a bare control byte.
constexpr std::array<char32_t, 256> kCp437 = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

constexpr std::uint8_t kLineFeed = 0x0A;
constexpr std::uint8_t kDelete = 0x7F;
constexpr std::uint8_t kBbsCodeByte = 0x06;
constexpr std::uint8_t kAvatarLead = 0x16;
constexpr std::uint8_t kAvatarSetAttribute = 0x01;
constexpr std::uint8_t kAvatarAttributeFollows = 0x10;
constexpr std::uint8_t kAvatarClearToEol = 0x07;
constexpr std::uint8_t kAvatarRepeat = 0x19;

bool IsControl(std::uint8_t byte) { return byte < 0x20 || byte == kDelete; }

std::string Utf8(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

std::uint8_t ByteAt(std::string_view bytes, size_t pos) { return static_cast<std::uint8_t>(bytes[pos]); }

DisplayItem Glyph(std::uint8_t byte, std::uint8_t attribute) {
  return {ItemKind::kGlyph, attribute, Cp437Glyph(byte), 0, 1};
}

DisplayItem Control(std::uint8_t byte, std::uint8_t attribute) {
  return {ItemKind::kControl, attribute, ControlPicture(byte), byte, 1};
}

// Where decoding stands: the next byte and the attribute in force.
struct Decoder {
  std::string_view bytes;
  size_t pos = 0;
  std::uint8_t attribute = kDefaultAttribute;
  std::vector<DisplayItem> items;

  size_t Left() const { return bytes.size() - pos; }
  std::uint8_t Peek(size_t ahead) const { return ByteAt(bytes, pos + ahead); }
  void Emit(DisplayItem item) { items.push_back(std::move(item)); }
};

// A lead byte that starts no valid sequence is shown and skipped alone, so
// the bytes after it still get their own meaning.
void DecodeStrayLead(Decoder& d) {
  d.Emit(Control(d.Peek(0), d.attribute));
  d.pos += 1;
}

// 0x16 0x07 clears to the end of the line; 0x16 0x01 0x10 A sets attribute A.
void DecodeAvatar(Decoder& d) {
  if (d.Left() >= 2 && d.Peek(1) == kAvatarClearToEol) {
    d.Emit({ItemKind::kClearToEol, d.attribute, "", 0, 0});
    d.pos += 2;
    return;
  }
  if (d.Left() >= 4 && d.Peek(1) == kAvatarSetAttribute && d.Peek(2) == kAvatarAttributeFollows) {
    d.attribute = d.Peek(3);
    d.pos += 4;
    return;
  }
  DecodeStrayLead(d);
}

// 0x19 C N: the character C, N times. A control byte cannot be repeated.
void DecodeRepeat(Decoder& d) {
  if (d.Left() < 3 || IsControl(d.Peek(1))) {
    DecodeStrayLead(d);
    return;
  }
  const std::uint8_t byte = d.Peek(1);
  for (int n = d.Peek(2); n > 0; --n) d.Emit(Glyph(byte, d.attribute));
  d.pos += 3;
}

// 0x06 0x06 belongs to the BBS; it is shown as the two spades that the bytes
// are in code page 437, marked as a code.
void DecodeBbsCode(Decoder& d) {
  if (d.Left() < 2 || d.Peek(1) != kBbsCodeByte) {
    DecodeStrayLead(d);
    return;
  }
  d.Emit({ItemKind::kBbsCode, d.attribute, Cp437Glyph(kBbsCodeByte) + Cp437Glyph(kBbsCodeByte), 0, 2});
  d.pos += 2;
}

void DecodeNext(Decoder& d) {
  const std::uint8_t byte = d.Peek(0);
  switch (byte) {
    case kAvatarLead:
      return DecodeAvatar(d);
    case kAvatarRepeat:
      return DecodeRepeat(d);
    case kBbsCodeByte:
      return DecodeBbsCode(d);
    case kLineFeed:
      d.Emit({ItemKind::kLineEnd, d.attribute, "", 0, 0});
      d.pos += 1;
      return;
    default:
      d.Emit(IsControl(byte) ? Control(byte, d.attribute) : Glyph(byte, d.attribute));
      d.pos += 1;
  }
}

// IBM PC colour numbers run blue-green-red in bits 0-2; ANSI runs red-green-blue.
int AnsiColour(int ibm) {
  static constexpr std::array<int, 8> kAnsi = {0, 4, 2, 6, 1, 5, 3, 7};
  return kAnsi[static_cast<size_t>(ibm & 7)];
}

int Foreground(std::uint8_t attribute) { return attribute & 0x0F; }
int Background(std::uint8_t attribute) { return (attribute >> 4) & 0x07; }
bool Blinks(std::uint8_t attribute) { return (attribute & 0x80) != 0; }

}  // namespace

std::string Cp437Glyph(std::uint8_t byte) { return Utf8(kCp437[byte]); }

std::string ControlPicture(std::uint8_t byte) {
  return Utf8(byte == kDelete ? char32_t{0x2421} : char32_t{0x2400} + (byte & 0x1F));
}

std::vector<DisplayItem> DecodeDisplayFile(std::string_view bytes) {
  Decoder d;
  d.bytes = bytes;
  while (d.Left() > 0) DecodeNext(d);
  return std::move(d.items);
}

// Blink is left out: a steady screen reads better than a blinking one.
std::string SgrParameters(std::uint8_t attribute) {
  const int fg = Foreground(attribute);
  const int fgCode = (fg < 8 ? 30 : 90) + AnsiColour(fg);
  return std::to_string(fgCode) + ";" + std::to_string(40 + AnsiColour(Background(attribute)));
}

namespace {

// Reverse video marks a byte that the file should not hold.
constexpr std::string_view kMarkOn = "\x1b[7m";
constexpr std::string_view kMarkOff = "\x1b[27m";

void AppendTerminalItem(const DisplayItem& item, std::string& out) {
  switch (item.kind) {
    case ItemKind::kGlyph:
    case ItemKind::kBbsCode:
      out += item.text;
      return;
    case ItemKind::kControl:
      out += kMarkOn;
      out += item.text;
      out += kMarkOff;
      return;
    case ItemKind::kClearToEol:
      out += "\x1b[K";
      return;
    case ItemKind::kLineEnd:
      out += '\n';
      return;
  }
}

}  // namespace

std::string RenderTerminal(std::string_view bytes) {
  std::string out;
  std::optional<std::uint8_t> shown;  // the attribute the terminal has now
  for (const DisplayItem& item : DecodeDisplayFile(bytes)) {
    if (item.kind != ItemKind::kLineEnd && item.attribute != shown) {
      out += "\x1b[" + SgrParameters(item.attribute) + "m";
      shown = item.attribute;
    }
    AppendTerminalItem(item, out);
  }
  out += "\x1b[0m";
  return out;
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

namespace {

constexpr std::string_view kPageHead = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>)";

// The sixteen IBM PC colours as a VGA shows them. The line feed after <pre>
// is dropped by every HTML parser, so the file's own first line survives.
constexpr std::string_view kStyle = R"(</title>
<style>
body { margin: 0; padding: 16px; background: #000; }
pre { margin: 0; width: 80ch; font-family: "DejaVu Sans Mono", "Liberation Mono", monospace; font-size: 16px; line-height: 1.15; color: #aaa; background: #000; }
.f0 { color: #000; } .f1 { color: #00a; } .f2 { color: #0a0; } .f3 { color: #0aa; }
.f4 { color: #a00; } .f5 { color: #a0a; } .f6 { color: #a50; } .f7 { color: #aaa; }
.f8 { color: #555; } .f9 { color: #55f; } .f10 { color: #5f5; } .f11 { color: #5ff; }
.f12 { color: #f55; } .f13 { color: #f5f; } .f14 { color: #ff5; } .f15 { color: #fff; }
.b1 { background: #00a; } .b2 { background: #0a0; } .b3 { background: #0aa; }
.b4 { background: #a00; } .b5 { background: #a0a; } .b6 { background: #a50; } .b7 { background: #aaa; }
/* .bl marks attribute bit 7 (blink); it is shown steady. */
.bbs { text-decoration: underline dotted; }
.ctl { color: #000; background: #f5f; }
</style>
</head>
<body>
<pre>
)";

constexpr std::string_view kPageTail = "</pre>\n</body>\n</html>\n";

std::string AttributeClasses(std::uint8_t attribute) {
  std::string classes = "f" + std::to_string(Foreground(attribute));
  if (Background(attribute) != 0) classes += " b" + std::to_string(Background(attribute));
  if (Blinks(attribute)) classes += " bl";
  return classes;
}

std::string HexByte(std::uint8_t byte) {
  static constexpr std::string_view kDigits = "0123456789ABCDEF";
  return std::string("0x") + kDigits[byte >> 4] + kDigits[byte & 0x0F];
}

std::string Span(std::string_view classes, std::string_view title, std::string_view text) {
  std::string out = "<span class=\"" + std::string(classes) + "\"";
  if (!title.empty()) out += " title=\"" + std::string(title) + "\"";
  return out + ">" + std::string(text) + "</span>";
}

// Builds the page body line by line; glyphs of one attribute share a span.
class HtmlBody {
 public:
  void Add(const DisplayItem& item) {
    switch (item.kind) {
      case ItemKind::kGlyph:
        AddGlyph(item);
        return;
      case ItemKind::kBbsCode:
        AddMarked(Span(AttributeClasses(item.attribute) + " bbs", "BBS code 0x06 0x06", item.text), item.columns);
        return;
      case ItemKind::kControl:
        AddMarked(Span("ctl", "byte " + HexByte(item.byte), item.text), item.columns);
        return;
      case ItemKind::kClearToEol:
        clearedBackground_ = Background(item.attribute);
        return;
      case ItemKind::kLineEnd:
        EndLine();
        out_ += '\n';
        return;
    }
  }

  std::string Finish() {
    EndLine();
    return std::move(out_);
  }

 private:
  void AddGlyph(const DisplayItem& item) {
    const std::string classes = AttributeClasses(item.attribute);
    if (run_ != classes) {
      CloseRun();
      out_ += "<span class=\"" + classes + "\">";
      run_ = classes;
    }
    out_ += HtmlEscape(item.text);
    column_ += item.columns;
  }

  void AddMarked(const std::string& span, int columns) {
    CloseRun();
    out_ += span;
    column_ += columns;
  }

  void CloseRun() {
    if (run_.empty()) return;
    out_ += "</span>";
    run_.clear();
  }

  // A cleared line end shows its background up to the screen's right edge;
  // on black there is nothing to draw.
  void EndLine() {
    CloseRun();
    if (clearedBackground_ > 0 && column_ < kScreenColumns) {
      out_ += Span("b" + std::to_string(clearedBackground_), "",
                   std::string(static_cast<size_t>(kScreenColumns - column_), ' '));
    }
    clearedBackground_ = 0;
    column_ = 0;
  }

  std::string out_;
  std::string run_;  // classes of the open span; empty: none open
  int column_ = 0;
  int clearedBackground_ = 0;
};

}  // namespace

std::string RenderHtml(std::string_view bytes, std::string_view title) {
  HtmlBody body;
  for (const DisplayItem& item : DecodeDisplayFile(bytes)) body.Add(item);
  std::string page(kPageHead);
  page += HtmlEscape(title);
  page += kStyle;
  page += body.Finish();
  page += kPageTail;
  return page;
}

}  // namespace velmor::view
