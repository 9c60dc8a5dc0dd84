/*
 * Gives the application its dark look in one call: applyStyle installs a proxy over Fusion, then
 * the dark palette, then the bundled font. As Qt polishes a widget, the proxy picks by class or
 * object name what to add: a colour and pixel size for labels, a style sheet for progress views,
 * message boxes and menu bodies. Tool tips are handled when they are measured and drawn instead.
 * registerBundledFonts must run before applyStyle, or the application font stays as it was.
 */
#include "Style.h"

#include "Menu/MenuItem.h"
#include "Style/NamedFont.h"
#include "Style/Palette.h"
#include "Progress/Progress.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

namespace {

const QColor Backdrop(20, 22, 27);
const QColor Raised(31, 35, 43);
const QColor Text(230, 232, 238);
const QColor QuietText(154, 163, 178);
const QColor Warning(249, 237, 101);
const QColor Edge(52, 58, 70);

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
    // setColor without a group writes the active, inactive and disabled groups at once, so these
    // disabled colours have to come after the general ones or they would be overwritten.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QuietText);
    palette.setColor(QPalette::Disabled, QPalette::Text, QuietText);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QuietText);
    return palette;
}

// Frames with rounded or bordered backgrounds keep a style sheet, but only on the widget
// that needs it: an application-wide one would make Qt style every widget of the slot rows.
const char ProgressRules[] = "Progress { background: #1f232b; border: 1px solid #343a46; }";
// The sheets repeat palette colours as text: #1f232b is Raised (31, 35, 43) and #343a46 is Edge
// (52, 58, 70), so change them together. The #body selector keeps the border off child frames,
// labels included, since a sheet also reaches a widget's children.
const char MenuBodyRules[] = "QFrame#body { background: #1f232b; border: 1px solid #343a46; border-radius: 10px; }";
const char MessageBoxRules[] = R"(
QPushButton { min-width: 72px; padding: 5px 12px; border-radius: 6px;
              background: #2a2f3a; border: 1px solid #3b4252; color: #e6e8ee; }
QPushButton:default { background: rgb(0, 179, 221); border-color: rgb(0, 179, 221); color: white; }
)";

// The tool tip's frame: a one-pixel edge, then padding up to the text.
constexpr int ToolTipFrameWidth = 10;

struct LabelLook {
    const char *objectName;
    std::optional<QColor> colour;
    int pixelSize;
};

// Matched against a label's object name, so renaming a label in its form drops its look. A look
// without a colour sets the size only and leaves the label's palette alone.
const LabelLook NamedLabelLooks[] = {
    {"meterCaption", QuietText, 13}, {"warningText", Warning, 13},    {"subtitleField", std::nullopt, 15},
    {"footerField", QuietText, 13},  {"linkLabel", std::nullopt, 13},
};
constexpr int MenuItemPixelSize = 14;

void setLabelLook(QLabel *label, const std::optional<QColor> &colour, int pixelSize)
{
    if (colour) {
        QPalette colours = label->palette();
        // Written for all colour groups, so a label with its own colour does not turn quiet when
        // disabled.
        colours.setColor(QPalette::WindowText, *colour);
        colours.setColor(QPalette::Text, *colour);
        label->setPalette(colours);
    }
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
}

bool insideMenuItem(const QWidget *widget)
{
    // Starts at the parent and climbs to the top, so a label nested at any depth in a menu item
    // counts.
    for (const QWidget *ancestor = widget->parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        if (qobject_cast<const MenuItemView *>(ancestor))
            return true;
    }
    return false;
}

void setLocalRules(QWidget *widget, const char *rules)
{
    // Setting the sheet polishes the widget again; the second pass finds it set.
    if (widget->styleSheet().isEmpty())
        widget->setStyleSheet(QLatin1String(rules));
}

// Fusion, with the looks of the few labels, frames and tool tips that Designer files
// cannot carry, given to each widget as it is polished.
class LibrarianStyle : public QProxyStyle {
public:
    explicit LibrarianStyle(QStyle *base) : QProxyStyle(base) {}

    void polish(QWidget *widget) override
    {
        QProxyStyle::polish(widget);
        // Labels are tested first because QLabel is itself a QFrame: one named "body" is treated
        // as a label and never gets the menu body's sheet.
        if (auto *label = qobject_cast<QLabel *>(widget)) {
            polishLabel(label);
        } else if (qobject_cast<Progress *>(widget)) {
            setLocalRules(widget, ProgressRules);
        } else if (qobject_cast<QMessageBox *>(widget)) {
            setLocalRules(widget, MessageBoxRules);
        } else if (qobject_cast<QFrame *>(widget) && widget->objectName() == QLatin1String("body")) {
            setLocalRules(widget, MenuBodyRules);
        }
    }

    using QProxyStyle::polish;

    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        if (metric == PM_ToolTipLabelFrameWidth)
            return ToolTipFrameWidth;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        if (element != PE_PanelTipLabel) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        painter->fillRect(option->rect, option->palette.window());
        painter->setPen(Edge);
        // A one-pixel outline covers one pixel more than the rectangle's width and height. For a
        // tip 100 wide and 30 high, the rectangle shrinks to 99 by 29 and the edge lands on the
        // last column and row inside it.
        painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
    }

private:
    static void polishLabel(QLabel *label)
    {
        // Comes before the name table, so a label inside a menu item gets the menu look whatever
        // it is called.
        if (insideMenuItem(label)) {
            setLabelLook(label, Text, MenuItemPixelSize);
            return;
        }
        for (const LabelLook &look : NamedLabelLooks) {
            if (label->objectName() == QLatin1String(look.objectName)) {
                setLabelLook(label, look.colour, look.pixelSize);
                return;
            }
        }
    }
};

} // namespace

void applyStyle(QApplication &app)
{
    // The proxy takes ownership of the Fusion style and the application that of the proxy. If
    // Fusion cannot be created, the current style stays and only palette and font are applied.
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        app.setStyle(new LibrarianStyle(fusion));
    app.setPalette(darkPalette());
    if (const std::optional<QFont> font = namedFont(QStringLiteral("FiraSans-Regular"), 10))
        app.setFont(*font);
}
