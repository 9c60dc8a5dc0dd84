/*
 * Runs the About window and its second role as splash. The controller owns the window and leads a
 * request from the backing, the loss of activation, a followed link and the splash timer into one
 * close path, which ends by emitting a signal. The window itself only turns activation changes
 * into a signal.
 */
#include "About.h"

#include "AboutViews.h"
#include "Style/Palette.h"
#include "Misc/WebSite.h"
#include "ui_About.h"

#include <ZVKDevice/ZVKDispatch.h>

#include <QEvent>
#include <QScopedValueRollback>

namespace {

void setTextColor(QLabel *label, const QColor &color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

} // namespace

AboutWindow::AboutWindow(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), ui_(std::make_unique<Ui::About>())
{
    ui_->setupUi(this);
    setAttribute(Qt::WA_TranslucentBackground);
    // The view stays hidden and serves the backing as the source of the image; the backing paints
    // the artwork itself, under the version text.
    ui_->image->hide();
    ui_->backing->setImage(ui_->image);
}

AboutWindow::~AboutWindow() = default;

AboutBacking *AboutWindow::backing() const
{
    return ui_->backing;
}
QLabel *AboutWindow::linkLabel() const
{
    return ui_->linkLabel;
}
LinkButton *AboutWindow::linkButton() const
{
    return ui_->linkButton;
}

void AboutWindow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::ActivationChange) {
        // Only a window that has been active can lose that status, so one shown without getting
        // the focus stays open. Clearing the flag before the signal makes each activation count
        // for one signal at most.
        if (isActiveWindow())
            wasActive_ = true;
        else if (wasActive_ && isVisible()) {
            wasActive_ = false;
            emit resignedKey();
        }
    }
    QWidget::changeEvent(event);
}

About::About() : window_(std::make_unique<AboutWindow>())
{
    Ui::About &ui = window_->ui();
    ui.linkLabel->setText(WebSite::host());
    setTextColor(ui.linkLabel, ZVKLink());
    connect(ui.backing, &AboutBacking::closeRequested, this, &About::close);
    connect(window_.get(), &AboutWindow::resignedKey, this, &About::close);
    connect(ui.linkButton, &LinkButton::hoverStateChanged, this, &About::linkButtonHoverStateChanged);
    connect(ui.linkButton, &QAbstractButton::clicked, this, &About::linkClicked);
}

About::~About() = default;

std::unique_ptr<About> About::about(std::function<ZVKDevice *()> device)
{
    // make_unique cannot reach the private constructor, hence the plain new.
    std::unique_ptr<About> about(new About);
    about->window()->backing()->setLoopDevice(std::move(device));
    return about;
}

void About::showWindow()
{
    window_->show();
    window_->raise();
    window_->activateWindow();
    window_->ui().backing->setFocus();
    if (splashScheduled_)
        return;
    splashScheduled_ = true;
    // The main loop may run the callback after this object is gone; the weak pointer is null then
    // and nothing happens.
    QPointer<About> weakSelf(this);
    ZVKCurrentMainLoop().postAfter(SplashSeconds, [weakSelf] {
        if (weakSelf)
            weakSelf->closeIfNotPreviouslyClosed();
    });
}

void About::closeIfNotPreviouslyClosed()
{
    // The flag is never reset, so a window closed and opened again within the 1.5 s is not closed
    // by the splash timer.
    if (!beenClosed_)
        close();
}

void About::close()
{
    // Hiding the window takes its key status away, which asks for a close again.
    if (closing_)
        return;
    const QScopedValueRollback guard(closing_, true);
    window_->hide();
    beenClosed_ = true;
    // The link goes back to its normal colour here, so the next showing does not start with the
    // hover colour after a click on it. The guard still holds while closed() is emitted, so a
    // receiver calling close() directly returns at once.
    setTextColor(window_->ui().linkLabel, ZVKLink());
    emit closed();
}

void About::linkButtonHoverStateChanged(bool hovered)
{
    setTextColor(window_->ui().linkLabel, hovered ? ZVKLinkHover() : ZVKLink());
}

void About::linkClicked()
{
    // When the site cannot be opened the window stays up.
    if (WebSite::open())
        close();
}
