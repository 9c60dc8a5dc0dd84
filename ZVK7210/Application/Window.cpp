#include "Window.h"

#include "ui_Window.h"

#include <QCloseEvent>
#include <QCoreApplication>

namespace {

// Designer cannot give a view a name with blanks in it, so the placeholders carry their
// name ("import slot 7") as the "identifier" property; it becomes their object name here.
void adoptIdentifiers(QWidget *root)
{
    for (QWidget *child : root->findChildren<QWidget *>()) {
        const QVariant identifier = child->property("identifier");
        if (identifier.typeId() == QMetaType::QString && child->metaObject()->indexOfProperty("identifier") < 0)
            child->setObjectName(identifier.toString());
    }
}

} // namespace

Window::Window(QWidget *parent) : QMainWindow(parent), ui_(std::make_unique<Ui::Window>())
{
    ui_->setupUi(this);
    // Every control has its place in the drawn layout: the window keeps the designed size,
    // neither clipped nor grown into empty space.
    setFixedSize(size());
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    adoptIdentifiers(ui_->tabs);
    // The artwork leaves its labels to the program, in the user's language.
    const std::pair<QAbstractButton *, QString> labels[] = {
        {ui_->importTabButton, tr("Import", "tab")},       {ui_->exportTabButton, tr("Export", "tab")},
        {ui_->selectAllButton, tr("Select All")},          {ui_->deselectAllButton, tr("Deselect All")},
        {ui_->importButton, tr("Import", "lower button")}, {ui_->exportButton, tr("Export", "lower button")},
        {ui_->eraseButton, tr("Erase", "lower button")},
    };
    for (const auto &[button, label] : labels)
        button->setText(label);
    // The drawn controls say what they are to a screen reader.
    const std::pair<QWidget *, QString> names[] = {
        {ui_->importTabButton, tr("Import tab")},
        {ui_->exportTabButton, tr("Export tab")},
        {ui_->menuButton, tr("Menu")},
        {ui_->selectAllButton, tr("Select All")},
        {ui_->deselectAllButton, tr("Deselect All")},
        {ui_->importButton, tr("Import")},
        {ui_->exportButton, tr("Export")},
        {ui_->eraseButton, tr("Erase")},
    };
    for (const auto &[control, name] : names)
        control->setAccessibleName(name);
    ui_->importTabButton->setAccessibleDescription(tr("Loops on the device, to copy to the computer or erase"));
    ui_->exportTabButton->setAccessibleDescription(tr("Audio files planned for the device's slots"));
    ui_->menuButton->setAccessibleDescription(tr("About, updates and the website (F10)"));
    ui_->importButton->setAccessibleDescription(tr("Copies the ticked loops into a folder"));
    ui_->exportButton->setAccessibleDescription(tr("Writes the planned files into their slots"));
    ui_->eraseButton->setAccessibleDescription(tr("Empties the ticked slots"));
}

Window::~Window() = default;

Background *Window::content() const
{
    return ui_->content;
}
ImageButton *Window::importTabButton() const
{
    return ui_->importTabButton;
}
ImageButton *Window::exportTabButton() const
{
    return ui_->exportTabButton;
}
ImageButton *Window::menuButton() const
{
    return ui_->menuButton;
}
QStackedWidget *Window::tabs() const
{
    return ui_->tabs;
}
ImageView *Window::meter() const
{
    return ui_->meter;
}
ImageView *Window::meterTrack() const
{
    return ui_->meterTrack;
}
QLabel *Window::meterCaption() const
{
    return ui_->meterCaption;
}
LowerButton *Window::eraseButton() const
{
    return ui_->eraseButton;
}
LowerButton *Window::importButton() const
{
    return ui_->importButton;
}
LowerButton *Window::exportButton() const
{
    return ui_->exportButton;
}
QWidget *Window::warning() const
{
    return ui_->warning;
}
MassSelectionButton *Window::selectAllButton() const
{
    return ui_->selectAllButton;
}
MassSelectionButton *Window::deselectAllButton() const
{
    return ui_->deselectAllButton;
}
Shield *Window::shield() const
{
    return ui_->shield;
}

void Window::closeEvent(QCloseEvent *event)
{
    QMainWindow::closeEvent(event);
    if (event->isAccepted())
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}
