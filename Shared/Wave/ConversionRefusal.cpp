/*
 * Maps each refusal reason to a fixed English clause, which the logging function appends to the
 * file's name; the clauses are only marked for translation here, so the log stays in English
 * whatever the user's language.
 */
#include "Wave/ConversionRefusal.h"

#include <ZVKDevice/ZVKLog.h>

#include <QtGlobal>

#include <string>

const char *conversionRefusalText(ConversionRefusal refusal)
{
    // Without a default label, compilers can warn when a new enumerator has no text here.
    switch (refusal) {
    case ConversionRefusal::None:
        break;
    case ConversionRefusal::Unreadable:
        // QT_TRANSLATE_NOOP yields the literal unchanged, so the pointer stays valid for the whole
        // run and must not be freed.
        return QT_TRANSLATE_NOOP("ConversionRefusal", "the file cannot be read");
    case ConversionRefusal::NotAudio:
        return QT_TRANSLATE_NOOP("ConversionRefusal", "it is not an audio file of a known format");
    case ConversionRefusal::NoAudio:
        return QT_TRANSLATE_NOOP("ConversionRefusal", "it holds no audio");
    case ConversionRefusal::Unsupported:
        return QT_TRANSLATE_NOOP("ConversionRefusal", "its sample rate or block size is not supported");
    case ConversionRefusal::Damaged:
        return QT_TRANSLATE_NOOP("ConversionRefusal", "its audio is damaged before the end");
    case ConversionRefusal::TooLong:
        return QT_TRANSLATE_NOOP("ConversionRefusal", "it is longer than the space left on the device");
    case ConversionRefusal::NotWritten:
        return QT_TRANSLATE_NOOP("ConversionRefusal", "the converted file could not be written");
    case ConversionRefusal::NoDecoder:
        return QT_TRANSLATE_NOOP("ConversionRefusal", "the audio libraries could not be loaded");
    case ConversionRefusal::Cancelled:
        return QT_TRANSLATE_NOOP("ConversionRefusal", "the conversion was cancelled");
    }
    // Reached for None, or for a value outside the enumeration.
    return "";
}

void logConversionRefusal(const char *fileName, ConversionRefusal refusal)
{
    if (refusal == ConversionRefusal::None || refusal == ConversionRefusal::Cancelled)
        return;
    // fileName must not be null, since it is appended to a std::string.
    ZVKLog(std::string("CONVERSION REFUSED ") + fileName + ": " + conversionRefusalText(refusal));
}
