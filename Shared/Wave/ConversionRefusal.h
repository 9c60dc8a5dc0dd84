#pragma once
// Why a dropped file gave no converted file. Each reason has one English text, logged with the
// file's name and shown, translated, on the row the file was dropped on.

enum class ConversionRefusal {
    None,
    Unreadable,  // no such file, not a regular file, or its reads fail
    NotAudio,    // no container of the accepted formats could be read from it
    NoAudio,     // a container, but no audio stream or not one sample in it
    Unsupported, // audio, but at a rate or in blocks the converter does not take
    Damaged,     // audio damaged before the end: good audio follows the damage
    TooLong,     // more audio than the space left on the device takes
    NotWritten,  // the converted file could not be written
    NoDecoder,   // the audio libraries could not be loaded
    Cancelled,   // stopped on request, which is no refusal of the file
};

// The reason as a clause that follows "could not be converted: ", in English; translate it in
// the context "ConversionRefusal".
const char *conversionRefusalText(ConversionRefusal refusal);

// Logs the refusal of the file with that name, as "CONVERSION REFUSED <name>: <reason>";
// a cancel is no refusal and is not logged.
void logConversionRefusal(const char *fileName, ConversionRefusal refusal);
