// The librarian under its pseudo-translation, in which every translated text is bracketed,
// accented and about 40% longer. A text without brackets escaped tr(); a text that does not
// fit its control will be cut short in a language longer than English.
#include "LaunchedApp.h"

#include "Files/ImportedLoopFile.h"
#include "Menu/Menu.h"
#include "Misc/WebSite.h"
#include "Progress/Progress.h"
#include "Style/NamedImage.h"
#include "Translations/Translations.h"
#include "Views/ArtworkButton.h"
#include "Views/ImageButton.h"

#include <QApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace {

constexpr int Slots = 20;

TEST(Translations, TheFirstTranslatedLanguageWinsUnlessEnglishComesFirst)
{
    const struct {
        QStringList languages;
        const char *chosen;
    } cases[] = {
        {{QStringLiteral("en-XA")}, "en_XA"},
        {{QStringLiteral("de-CH"), QStringLiteral("de"), QStringLiteral("en-XA")}, "en_XA"},
        {{QStringLiteral("en-US"), QStringLiteral("en-XA")}, "en"},
        {{QStringLiteral("de")}, "en"},
        {{}, "en"},
    };
    for (const auto &[languages, chosen] : cases)
        EXPECT_EQ(Translations::librarianLanguage(languages), QLatin1String(chosen))
            << languages.join(u' ').toStdString();
}

LaunchedApp &pseudoTranslatedApp()
{
    // Installed once: the program's other tests do not show the librarian's texts.
    static const bool installed = [] {
        EXPECT_EQ(Translations::install(*qApp, {QStringLiteral("en-XA"), QStringLiteral("de")}),
                  QStringLiteral("en_XA"));
        return true;
    }();
    EXPECT_TRUE(installed);
    return LaunchedApp::forRunningTest(QStringLiteral("Translations"), LaunchedApp::Look::Styled,
                                       [](LaunchedApp &launched) {
                                           launched.device->preloadDemoLoops();
                                           EXPECT_TRUE(launched.plugIn(*launched.device));
                                           launched.settle();
                                       });
}

// Names and numbers the librarian shows as they are: loop names, the web site's host, the
// program's name.
bool isData(const QString &text)
{
    static const QSet<QString> names = [] {
        QSet<QString> data{WebSite::host(), QStringLiteral("ZVK7210")};
        for (uint8_t slot = 1; slot <= Slots; ++slot)
            data << defaultLoopName(slot);
        return data;
    }();
    static const QRegularExpression letter(QStringLiteral("\\p{L}"));
    return names.contains(text) || !text.contains(letter);
}

bool isTranslated(const QString &text)
{
    return text.startsWith(QLatin1Char('[')) && text.endsWith(QLatin1Char(']'));
}

// Every text the widget and those in it show, or give a screen reader, that escaped tr().
QStringList untranslatedTexts(QWidget &root)
{
    QStringList escaped;
    QList<QWidget *> widgets = root.findChildren<QWidget *>();
    widgets.prepend(&root);
    for (QWidget *widget : widgets) {
        QStringList texts{widget->toolTip(), widget->accessibleName(), widget->accessibleDescription()};
        if (widget->isWindow())
            texts << widget->windowTitle();
        if (auto *label = qobject_cast<QLabel *>(widget))
            texts << label->text();
        if (auto *button = qobject_cast<QAbstractButton *>(widget))
            texts << button->text();
        for (const QString &text : texts) {
            if (!text.isEmpty() && !isTranslated(text) && !isData(text))
                escaped << QStringLiteral("%1: \"%2\"").arg(widget->objectName(), text);
        }
    }
    return escaped;
}

QString artworkName(QAbstractButton *button)
{
    if (auto *artwork = qobject_cast<ArtworkButton *>(button))
        return artwork->imageName();
    if (auto *image = qobject_cast<ImageButton *>(button))
        return image->imageName();
    return QString();
}

// Every label, and every label drawn over artwork, whose text does not fit in full, shown
// or not: a hidden one shows in some state.
QStringList clippedTexts(QWidget &root)
{
    QStringList clipped;
    for (QLabel *label : root.findChildren<QLabel *>()) {
        if (label->text().isEmpty())
            continue;
        const bool fits = label->wordWrap()
                              ? label->heightForWidth(label->width()) <= label->height()
                              : label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width();
        if (!fits)
            clipped << QStringLiteral("%1: \"%2\" in %3x%4")
                           .arg(label->objectName(), label->text())
                           .arg(label->width())
                           .arg(label->height());
    }
    for (QAbstractButton *button : root.findChildren<QAbstractButton *>()) {
        const std::optional<ArtworkLabel> drawn = artworkLabel(artworkName(button), button->text(), button->rect());
        if (!drawn)
            continue;
        if (drawn->text != button->text() || !QRectF(button->rect()).contains(drawn->textBounds))
            clipped
                << QStringLiteral("%1: \"%2\" drawn as \"%3\"").arg(button->objectName(), button->text(), drawn->text);
    }
    return clipped;
}

// Lists every offending text, one a line.
#define EXPECT_NONE(texts)                                                                                             \
    do {                                                                                                               \
        const QStringList found = (texts);                                                                             \
        EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();                                               \
    } while (false)

class PseudoTranslationTest : public ::testing::Test {
protected:
    LaunchedApp &app = pseudoTranslatedApp();
    Window &window = *app.window;
};

} // namespace

TEST_F(PseudoTranslationTest, MainWindowShowsOnlyTranslatedTextsOnBothTabs)
{
    app.controller->selectImportTab();
    app.settle();
    EXPECT_NONE(untranslatedTexts(window));
    // The rows name the demo loops, whose names are the user's data.
    app.controller->selectExportTab();
    app.settle();
    EXPECT_NONE(untranslatedTexts(window));
    ASSERT_NE(app.controller->menu(), nullptr);
    EXPECT_NONE(untranslatedTexts(*app.controller->menu()->view()));
}

TEST_F(PseudoTranslationTest, EveryTextOfTheMainWindowFitsItsControl)
{
    EXPECT_NONE(clippedTexts(window));
    EXPECT_NONE(clippedTexts(*app.controller->menu()->view()));
}

TEST_F(PseudoTranslationTest, ProgressWindowFitsItsLongestTexts)
{
    const std::unique_ptr<Progress> progress = Progress::progress();
    ASSERT_NE(progress, nullptr);
    progress->setSubtitle(Progress::subtitleText(SlotTab::Export, Slots));
    progress->setFooter(Progress::footerText(999'999'999, 1.0));
    EXPECT_NONE(untranslatedTexts(*progress));
    EXPECT_NONE(clippedTexts(*progress));
}
