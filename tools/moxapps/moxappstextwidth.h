#ifndef MOXAPPSTEXTWIDTH_H
#define MOXAPPSTEXTWIDTH_H

#include <QStringView>

namespace MoxApps
{

/**
 * The number of terminal columns @p text takes, as a terminal lays it out: two for
 * each East Asian wide or fullwidth character (CJK ideographs and symbols, kana, Hangul
 * syllables, Yi, fullwidth forms, emoji shown as pictures), none for combining marks,
 * invisible format characters such as U+200B, Hangul vowel and final consonant jamo
 * and control characters, one for everything else, an unpaired surrogate included.
 */
qsizetype displayWidth(QStringView text);

}

#endif
