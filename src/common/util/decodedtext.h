#pragma once
// DecodedText: a text file read without being told its encoding (a cue sheet, a subtitle).
// A byte-order mark decides; else valid UTF-8 is UTF-8; else the legacy Chinese page GBK
// when its reading is clean; else the first of the other common legacy pages (cp1251,
// cp1252, Shift-JIS) whose reading is clean; else GBK's reading all the same, marked as
// not clean so the caller can warn.
//
// Clean means that the page turned every byte into a character that is neither U+FFFD nor
// a control or private-use character, and that the result reads like text of that page's
// script. The second half matters: cp1251 Cyrillic bytes often decode as GBK without a
// single error, into rare Chinese characters nobody writes, and almost any bytes decode
// as cp1251. So GBK must give mostly everyday characters (GB2312's first level and
// symbols), cp1251 Cyrillic words and cp1252 Latin words that each keep to one script and
// one case (or a capital first), Shift-JIS kana, kanji and full-width forms.

#include <QByteArrayView>
#include <QString>

struct DecodedText
{
    QString text;
    QString encoding;    // "UTF-8", "UTF-16LE", "UTF-16BE", "GBK", "CP1251", "CP1252", "Shift-JIS"
    bool clean = true;   // false: no reading was clean and `text` is GBK's, with U+FFFD in it
};

DecodedText DecodeTextFile(QByteArrayView bytes);

// The share of GBK's two-byte characters in `bytes` that are everyday ones (GB2312's
// symbol rows and its first level of characters); 1 when there are none.
double GbkEverydayShare(QByteArrayView bytes);
