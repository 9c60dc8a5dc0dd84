/*
 * Gives the application its dark look in layers: the Fusion style, a palette, a default font, then
 * a style sheet for particular widgets. applyStyle puts them on in that order. The palette is
 * built from the colour constants, while the sheet spells out its colours itself, so a change of
 * colour has to be made in both: Raised (31, 35, 43), for example, is #1f232b there.
 */
#include "Style.h"

#include "Misc/NamedFont.h"
#include "Misc/Palette.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

namespace {

const QColor Backdrop(20, 22, 27);
const QColor Raised(31, 35, 43);
const QColor Text(230, 232, 238);
const QColor QuietText(154, 163, 178);

QPalette darkPalette()
{
    QPalette palette;
    palette.setColor(QPalette::Window, Backdrop);
    palette.setColor(QPalette::WindowText, Text);
    palette.setColor(QPalette::Base, Raised);
    palette.setColor(QPalette::AlternateBase, Backdrop);
    palette.setColor(QPalette::Text, Text);
    palette.setColor(QPalette::Button, Raised);
    palette.setColor(QPalette::ButtonText, Text);
    palette.setColor(QPalette::Highlight, ZVKLink());
    palette.setColor(QPalette::HighlightedText, ZVKWhite());
    palette.setColor(QPalette::ToolTipBase, Raised);
    palette.setColor(QPalette::ToolTipText, Text);
    palette.setColor(QPalette::PlaceholderText, QuietText);
    palette.setColor(QPalette::Link, ZVKLink());
    // Setting a colour without a group sets it for all groups, so the disabled ones must come
    // after the general ones or be overwritten.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QuietText);
    palette.setColor(QPalette::Disabled, QPalette::Text, QuietText);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QuietText);
    return palette;
}

// The names after # are object names: a widget that is renamed loses its rule without any error.
const char StyleSheet[] = R"(
Progress { background: #1f232b; border: 1px solid #343a46; }
QFrame#body { background: #1f232b; border: 1px solid #343a46; border-radius: 10px; }
MenuItemView QLabel { color: #e6e8ee; font-size: 14px; }
QLabel#meterCaption { color: #9aa3b2; font-size: 13px; }
QLabel#warningText { color: rgb(249, 237, 101); font-size: 13px; }
QLabel#subtitleField { font-size: 15px; }
QLabel#footerField { color: #9aa3b2; font-size: 13px; }
QLabel#linkLabel { font-size: 13px; }
QToolTip { border: 1px solid #343a46; padding: 4px; }
QMessageBox QPushButton { min-width: 72px; padding: 5px 12px; border-radius: 6px;
                          background: #2a2f3a; border: 1px solid #3b4252; color: #e6e8ee; }
QMessageBox QPushButton:default { background: rgb(0, 179, 221); border-color: rgb(0, 179, 221); color: white; }
)";

} // namespace

void applyStyle(QApplication &app)
{
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        app.setStyle(fusion);
    app.setPalette(darkPalette());
    // Without the font, the application keeps its default one.
    if (const std::optional<QFont> font = namedFont(QStringLiteral("FiraSans-Regular"), 10))
        app.setFont(*font);
    app.setStyleSheet(QLatin1String(StyleSheet));
}
