#include "moxappstextwidth.h"

#include <QChar>

#include <algorithm>
#include <iterator>

namespace MoxApps
{

namespace
{
struct Range {
    char32_t first;
    char32_t last;
};

// The East Asian Wide and Fullwidth characters of the Unicode character database, as
// sorted, merged ranges; a range may span unassigned code points and combining marks
// (those are caught before), never a character of another width.
constexpr Range wideRanges[] = {
    {0x1100, 0x115F}, // Hangul jamo initial consonants
    // Symbols shown as pictures (emoji presentation) among the technical, dingbat and
    // arrow blocks
    {0x231A, 0x231B}, {0x2329, 0x232A}, {0x23E9, 0x23EC}, {0x23F0, 0x23F0}, {0x23F3, 0x23F3},
    {0x25FD, 0x25FE}, {0x2614, 0x2615}, {0x2648, 0x2653}, {0x267F, 0x267F}, {0x2693, 0x2693},
    {0x26A1, 0x26A1}, {0x26AA, 0x26AB}, {0x26BD, 0x26BE}, {0x26C4, 0x26C5}, {0x26CE, 0x26CE},
    {0x26D4, 0x26D4}, {0x26EA, 0x26EA}, {0x26F2, 0x26F3}, {0x26F5, 0x26F5}, {0x26FA, 0x26FA},
    {0x26FD, 0x26FD}, {0x2705, 0x2705}, {0x270A, 0x270B}, {0x2728, 0x2728}, {0x274C, 0x274C},
    {0x274E, 0x274E}, {0x2753, 0x2755}, {0x2757, 0x2757}, {0x2795, 0x2797}, {0x27B0, 0x27B0},
    {0x27BF, 0x27BF}, {0x2B1B, 0x2B1C}, {0x2B50, 0x2B50}, {0x2B55, 0x2B55},
    {0x2E80, 0x303E}, // CJK and Kangxi radicals, ideographic description, CJK symbols and punctuation
    {0x3041, 0xA4CF}, // kana, Bopomofo, Hangul compatibility jamo, enclosed CJK, CJK ideographs, Yi
    {0xA960, 0xA97F}, // Hangul jamo extended A
    {0xAC00, 0xD7A3}, // Hangul syllables
    {0xF900, 0xFAFF}, // CJK compatibility ideographs
    {0xFE10, 0xFE19}, // vertical forms
    {0xFE30, 0xFE6F}, // CJK compatibility forms, small form variants
    {0xFF00, 0xFF60}, // fullwidth ASCII variants
    {0xFFE0, 0xFFE6}, // fullwidth signs
    {0x16FE0, 0x1B2FF}, // ideographic symbols, Tangut, Khitan, kana supplements, Nushu
    // Mahjong and playing cards, squared letters, enclosed ideographs, then emoji
    {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A},
    {0x1F200, 0x1F320}, {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393},
    {0x1F3A0, 0x1F3CA}, {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4},
    {0x1F3F8, 0x1F43E}, {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D},
    {0x1F54B, 0x1F54E}, {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596},
    {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC},
    {0x1F6D0, 0x1F6D2}, {0x1F6D5, 0x1F6DF}, {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC},
    {0x1F7E0, 0x1F7F0}, {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF},
    {0x1FA70, 0x1FAFF},
    {0x20000, 0x2FFFD}, // CJK extensions B to F, compatibility supplement
    {0x30000, 0x3FFFD}, // CJK extensions G and H
};

bool isWide(char32_t c)
{
    const Range *range = std::upper_bound(std::begin(wideRanges), std::end(wideRanges), c,
                                          [](char32_t value, const Range &r) { return value < r.first; });
    return range != std::begin(wideRanges) && c <= std::prev(range)->last;
}

int columnsOf(char32_t c)
{
    if (c < 0x7f) {
        return c >= 0x20 ? 1 : 0;
    }
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_Enclosing:
    case QChar::Other_Control:
        return 0;
    case QChar::Other_Format:
        // Most format characters are invisible; the soft hyphen and the signs written
        // before a number (Arabic, Syriac, Kaithi) are printed and take a column.
        return c == 0xAD || (c >= 0x600 && c <= 0x605) || c == 0x6DD || c == 0x70F || c == 0x890 || c == 0x891
                || c == 0x8E2 || c == 0x110BD || c == 0x110CD
            ? 1
            : 0;
    default:
        break;
    }
    // Vowels and final consonants of a Hangul syllable written as jamo join the column
    // pair of its initial consonant.
    if ((c >= 0x1160 && c <= 0x11FF) || (c >= 0xD7B0 && c <= 0xD7FF)) {
        return 0;
    }
    return isWide(c) ? 2 : 1;
}
}

qsizetype displayWidth(QStringView text)
{
    qsizetype width = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        char32_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < size && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        } else if (QChar::isSurrogate(c)) {
            ++width;
            continue;
        }
        width += columnsOf(c);
    }
    return width;
}

}
