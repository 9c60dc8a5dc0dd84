#pragma once
// The librarian's texts in the user's language: its own translations, compiled into the
// resource as ":/i18n/zvk7210_<language>.qm", and Qt's for its dialogs, from Qt's
// translations folder. English, the language of the source texts, is the fallback.

#include <QLocale>
#include <QString>
#include <QStringList>

class QCoreApplication;

namespace Translations {

// Installs English plural forms always, then the first of the languages (most wanted
// first, as "de-CH", "de", "en-GB") that has a translation of the librarian, and Qt's own
// translation for the first one Qt has. A list that reaches English before any
// translation stays English. The default list is the user's: LANGUAGE, LC_ALL,
// LC_MESSAGES, LANG. Answers the language of the librarian's texts, "en" when no
// translation was loaded.
QString install(QCoreApplication &application, const QStringList &languages = QLocale().uiLanguages());
// The language install() gives the librarian's texts for these languages.
QString librarianLanguage(const QStringList &languages);

} // namespace Translations
