#pragma once
// The bundled fonts, asked for by their file names ("FiraSans-Light", "FiraSans-Regular").

#include <QFont>
#include <QString>

#include <optional>

// Registers every font of the resource; call once at start.
void registerBundledFonts();
// The font of that file at the given size; nothing when it is not registered.
std::optional<QFont> namedFont(const QString &fileName, qreal pointSize);
