// The verdict file's fixed texts, held as data: the twenty
// template lines of the box, the type boxes, the messages and the extension
// listing texts. verdict.cpp only puts them together.
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace velmor {

// --- AVATAR display codes ---------------------------------------------------

// 0x16 0x01 0x10 A: set the display attribute to A. Zero columns.
std::string AttrCode(unsigned char attribute);
// 0x16 0x07: clear to the end of the screen line. Zero columns.
inline constexpr char kClearToEol[] = "\x16\x07";
// 0x19 C N: the byte C repeated N times. N columns.
inline constexpr unsigned char kRepeatCode = 0x19;

// --- ReportTemplate ---------------------------------------------------------

inline constexpr size_t kTemplateLines = 20;
using ReportTemplate = std::array<std::string, kTemplateLines>;

// Template lines 0 to 19, unmarked, without line feeds.
const ReportTemplate& VerdictTemplate();

// The attribution text inside template line 4: 31 columns, word coloured.
const std::string& AttributionText();
inline constexpr size_t kAttributionColumns = 31;

// --- Type boxes (template lines 11 and 12) ----------------------------------

struct TypeBox {
  const char* name;
  size_t line;       // template line
  size_t column;     // screen column of the inside, left border = 0
  size_t offset;     // byte offset of the inside in the template line
  int markedByType;  // the TypeCode that marks it; 0: never marked
};

inline constexpr TypeBox kTypeBoxes[] = {
    {"graphics", 11, 24, 52, 1},     //
    {"ANSI", 11, 38, 86, 0},         //
    {"sound", 11, 57, 121, 3},       //
    {"archive", 12, 24, 28, 2},      //
    {"EXE/COM/SFX", 12, 38, 62, 0},  //
    {"unknown", 12, 57, 125, 0},     //
};

// The mark that replaces the blank inside a box.
inline constexpr char kTypeMark = 'X';

// Template line LINE (11 or 12) with the box that TYPE_CODE marks, if any
// lies on that line.
std::string MarkedTypeLine(size_t line, int typeCode);

// --- Formatted lines of the box ---------------------------------------------

// Template line 7, UploadName, template line 8, UploadDateText, line 9.
inline constexpr char kUploadLineFormat[] = "%s%-12s%s%s%s\n";
// Template line 15 (17), name, day, month, year, size, template line 16 (18).
inline constexpr char kFileLineFormat[] = "%s%-12s   %02d.%02d.%02d   %7u %s\n";
// Template line 19 closing the short box.
inline constexpr char kShortBoxEndFormat[] = "%s\n\n";

// --- Messages ---------------------------------------------------------------

struct VerdictMessages {
  std::string thanks;
  std::string fullCredit;
  std::string sorryOld;
  std::string oldContent;
  std::string noCredit;
  std::string sorryUnpack;  // both pieces: "... was unable to " "complete unpacking\n\n"
  std::string soNoCredit;
  std::string checkErrors;
  std::string sorryUnknownType;
  std::string moved;
  std::string soFarNoCredit;
  std::string sorryUnwanted;
  std::string allowed;
  std::string rule;
  std::string finalNoCredit;
  std::string sorryFound;       // the scanner named something
  std::string sorryNotChecked;  // the scanner could not run
  std::string sorryDuplicate;   // the file area has it: then the name there
};

const VerdictMessages& Messages();

// The one message with a conversion: the OLDEST text.
inline constexpr char kMaximumAgeFormat[] = "the maximum age of an upload is %s\n";

// The name of the file area's file a duplicate upload matched.
inline constexpr char kDuplicateNameFormat[] = "%s\n\n";

// --- Extension listing (unwanted-extension verdict) -------------------------

struct ListedGroup {
  char letter;
  const char* heading;  // two %s: text attribute, then entry attribute
};

// The accepted groups in listing order.
inline constexpr ListedGroup kListedGroups[] = {
    {'A', "%sArchive Extensions: %s"},  //
    {'V', "%sGraphic Extensions: %s"},  //
    {'S', "%sSound Extensions  : %s"},  //
    {'D', "%sother Extensions  : %s"},  //
    {'E', "%sSFX Extensions    : %s"},  //
};
inline constexpr char kUnwantedGroup = 'U';

// Two %s: heading attribute, then text attribute.
inline constexpr char kStrictlyUnwantedFormat[] = "%sStrictly unwanted are :\n%s";
// 76 x 0xC4 + "\n%s": the rule under the heading, then the entry attribute.
const std::string& UnwantedRuleFormat();
inline constexpr char kEntryFormat[] = "%-5s";
inline constexpr char kListingLineEndFormat[] = "%s\n";

// The attributes the listing's %s take.
inline constexpr unsigned char kTextAttr = 0x8f;
inline constexpr unsigned char kEntryAttr = 0x8b;
inline constexpr unsigned char kUnwantedHeadingAttr = 0x8c;

// --- Console ----------------------------------------------------------------

// Printed with the FILE_BAD.BBS path before a too-old verdict is written.
inline constexpr char kTooOldConsoleFormat[] = "zu alt :-))) %s\n";
// Printed when the verdict file cannot be created (VELMOR's own choice).
inline constexpr char kCannotCreateFormat[] = "cannot create verdict file %s\n";
// A link at the verdict file's name is never written through.
inline constexpr char kCannotCreateLinkFormat[] = "cannot create verdict file %s: a link, not written through\n";

}  // namespace velmor
