// Helpers every part of the ER model shares: the file's number, colour and list forms, the two case rules, the
// indexed message formatter and the model's message texts.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "base/uSysUtils.h"

namespace kdn2 {

// ---- messages (the model's user-visible texts, in one place) ----
namespace ermsg {
// Wraps every error met while a section of the ER file is read: line number, inner message.
inline constexpr const char* kFileLoadError = "ER図ファイルの読み込みでエラーが発生しました。(%0:d 行目) : %1:s";
inline constexpr const char* kPageNotDefined = "%0:s はページとして定義されていません。";
inline constexpr const char* kNotOnAnyPage = "オブジェクトはどのページにも配置されていません。";
inline constexpr const char* kPageNotFound = "ページが見つかりません。 : %s";
inline constexpr const char* kDuplicateEntity = "%0:s のエンティティが複数定義されています。";
inline constexpr const char* kEntityWithoutPName = "エンティティに物理名(PName)が付けられていません。";
inline constexpr const char* kAttributeWithoutPName = "属性に物理名が付けられていません。";
inline constexpr const char* kDuplicateAttribute = "%0:s の属性が複数定義されています。";
inline constexpr const char* kDisabledColumn = "%1:s の %0:s は無効列です。";
inline constexpr const char* kNotAColumn = "%0:s は %1:s の列名ではありません。";
// A key number used by two attributes (or leaving a gap) where the key feeds DDL: entity, key number.
inline constexpr const char* kBadKeyIndex = "%0:s の主キー順序 (KeyIdx) %1:d が重複しているか欠けています。";
inline constexpr const char* kRelationNoEntity1 = "リレーションシップの Entity1 が指定されていません。";
inline constexpr const char* kRelationNoEntity2 = "リレーションシップの Entity2 が指定されていません。";
inline constexpr const char* kRelationPosIdx = "TERRelation.SetPosition method PosIdx Error.";
inline constexpr const char* kUserDomainNotFound = "ユーザー定義ドメイン [%0:s] が見つかりません。: %1:s";
inline constexpr const char* kDefaultDomainNotFound = "デフォルトドメイン [%0:s] が見つかりません。: %1:s";
inline constexpr const char* kNoPageError = "no page error";
inline constexpr const char* kLandscape = "横";
inline constexpr const char* kPortrait = "縦";
// The platform's own list errors.
inline constexpr const char* kListIndexError = "List index out of bounds (%d)";
inline constexpr const char* kArgumentOutOfRange = "Argument out of range";
inline constexpr const char* kBadFormat = "Format '%s' invalid or incompatible with argument";
} // namespace ermsg

// The error a section reader raises: the file line number is already in its message.
class EERFileLoadError : public Exception {
public:
    using Exception::Exception;
};

// One argument of FormatIndexed: a text or a whole number.
using TERFormatArg = std::variant<std::string, int64_t>;

// Expands a pattern of the form "%[index:][-][width][.prec](s|d|u|x)" and "%%" with the given arguments, as
// the name patterns (DefaultPkName, "%0:s_IX%1:d") and the messages are written. A directive that names a missing
// argument, an argument of the wrong kind or an unknown letter raises "Format '<pattern>' invalid or incompatible
// with argument"; patterns from files and switches never reach printf-style formatting.
std::string FormatIndexed(std::string_view pattern, std::initializer_list<TERFormatArg> args);

// Raises EERFileLoadError with the file line number and the inner message.
[[noreturn]] void RaiseERFileLoadError(int nLineNo, std::string_view sInner);

// Runs fn; any program error it raises, except one that already names its line, comes out as the file-load
// error at line nLineNo. Standard-library errors (bad_alloc, logic errors) pass unchanged.
template <class F>
void WithLineNo(int nLineNo, F&& fn)
{
    try {
        fn();
    } catch (const EERFileLoadError&) {
        throw;
    } catch (const Exception& e) {
        RaiseERFileLoadError(nLineNo, e.what());
    }
}

// Raises the list's index error "List index out of bounds (n)".
[[noreturn]] void RaiseListIndexError(int64_t nIndex);

// ---- numbers ----

// A decimal fraction with "." whatever the locale; blanks around it are allowed. Raises
// "'<text>' is not a valid floating point value." otherwise.
double ERStrToFloat(std::string_view text);

// The largest font size in points the drawing library takes: Pango counts a size in 1024ths of a point in an int.
inline constexpr double kERMaxFontSize = 2097151;

// A FontSize value: a number as ERStrToFloat reads it, no larger either way than kERMaxFontSize; raises
// "FontSize '<text>' is beyond what the drawing library takes (at most 2097151 points)." for a larger one.
double ERFontSize(std::string_view text);

// The general "%.15g" form with "." whatever the locale (9 gives "9", 10.5 gives "10.5").
std::string ERFloatToStr(double value);

// Nearest whole number, halves to the even neighbour (2.5 gives 2, 3.5 gives 4).
int32_t RoundHalfEven(double value);

// "$" and the colour's 32 bits in upper-case hexadecimal, at least nDigits digits ($FFFFFF, $FFFFFFFE).
std::string ColorToHexText(int32_t color, int nDigits);

// ---- case rules ----
// ASCII rule (SameText, UpperCase of base/uSysUtils.h): names of entities, attributes, relationships and pages
// unless a step says "all letters". Unicode rule (below, through ICU): section headers, keys of the file's lines,
// and the comparisons that ignore the case of all letters.

// Full Unicode upper-casing (root locale): "ß" becomes "SS", "ä" "Ä".
std::string UpperCaseUnicode(std::string_view text);

// Equality ignoring the case of all letters (full Unicode case folding).
bool SameTextUnicode(std::string_view a, std::string_view b);

// A key under which texts equal ignoring the case of all letters meet (their full case folding).
std::string FoldCaseUnicode(std::string_view text);

// ---- comma lists ----

// Splits a comma list. Strict form: only commas separate and blanks belong to the items. Loose form: blanks and
// control characters around items are skipped and separate items outside quotes. In both, an item beginning
// with '"' runs to its closing quote, a doubled quote standing for one; a final comma adds an empty item.
TStringList SplitCommaText(std::string_view text, bool bStrict);

// Joins items with ","; an item holding '"' or ',' (and in the loose form a blank or control character) is put in
// quotes with inner quotes doubled. One empty item gives "\"\"", no item the empty text.
std::string JoinCommaText(const TStringList& items, bool bStrict);

// ---- file lines ----

// A body line split at its first "=": the key upper-cased by the Unicode rule, the value untrimmed. False for a
// line without "=".
bool SplitKeyValue(std::string_view line, std::string& key, std::string& value);

} // namespace kdn2
