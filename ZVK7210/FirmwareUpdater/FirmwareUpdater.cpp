#include "FirmwareUpdater.h"

#include "FirmwareUpdaterProgress.h"
#include "FloatingWindow.h"
#include "ui_FirmwareUpdater.h"

#include "Style/NamedFont.h"

#include <ZVKDevice/ZVKDispatch.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QPointer>
#include <QTextBlock>
#include <QTextCursor>
#include <QThread>

namespace {
constexpr int NotesPixelSize = 13;

// Runs the work on the GUI thread and returns when it is done.
void runOnGuiThreadAndWait(const std::function<void()> &work)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    if (QThread::currentThread() == app->thread())
        work();
    else
        QMetaObject::invokeMethod(app, work, Qt::BlockingQueuedConnection);
}
} // namespace

std::unique_ptr<FirmwareUpdater> FirmwareUpdater::updater(FirmwareCheck::DeviceSource device)
{
    std::unique_ptr<FirmwareUpdater> updater(new FirmwareUpdater(std::move(device)));
    updater->setup();
    updater->progress_ = FirmwareUpdaterProgress::progress();
    if (!updater->progress_)
        return nullptr;
    updater->timer_.start(CheckIntervalSeconds * 1000);
    return updater;
}

FirmwareUpdater::FirmwareUpdater(FirmwareCheck::DeviceSource device)
    : QDialog(nullptr),
      device_(device),
      check_(std::make_shared<FirmwareCheck>(std::move(device))),
      ui_(std::make_unique<Ui::FirmwareUpdater>())
{
    ui_->setupUi(this);
    makeFloating(this);
    ui_->button->setDefault(true);
    connect(ui_->button, &QPushButton::clicked, this, &FirmwareUpdater::install);
    connect(&timer_, &QTimer::timeout, this, &FirmwareUpdater::check);
    centerOnScreen(this);
}

FirmwareUpdater::~FirmwareUpdater() = default;

ZVKDevice *FirmwareUpdater::loopDevice() const
{
    return device_ ? device_() : nullptr;
}

bool FirmwareUpdater::setup()
{
    return check_->setup();
}

void FirmwareUpdater::check()
{
    if (!check_->initialized())
        return;
    // The queued check holds the updater weakly: an updater gone by then checks nothing.
    ZVKDispatchAsync(ZVKQueue::Background, [check = std::weak_ptr(check_), present = presenter()] {
        if (const auto alive = check.lock())
            alive->refresh(present);
    });
}

void FirmwareUpdater::refresh()
{
    check_->refresh(presenter());
}

FirmwareCheck::Presenter FirmwareUpdater::presenter()
{
    return [window = QPointer(this)](const QString &offer, const std::optional<QStringList> &changes) {
        runOnGuiThreadAndWait([&] {
            if (window)
                window->showOffer(offer, changes);
        });
    };
}

std::optional<QByteArray> FirmwareUpdater::cached(const FirmwareRelease &release) const
{
    return check_->cached(release);
}

std::optional<QByteArray> FirmwareUpdater::download(const FirmwareRelease &release) const
{
    return check_->download(release);
}

void FirmwareUpdater::showOffer(const QString &offer, const std::optional<QStringList> &changes)
{
    ui_->blurb->setText(offer);
    ui_->notes->clear();
    if (changes)
        appendReleaseNotes(*changes);
}

void FirmwareUpdater::appendReleaseNotes(const QStringList &changes)
{
    // The librarian's text face at the size of its other small text.
    QFont font = namedFont(QStringLiteral("FiraSans-Regular"), 10).value_or(QApplication::font());
    font.setPixelSize(NotesPixelSize);
    const QString bullet = QStringLiteral("\u2022\t");
    // The bullet and the gap after it. Qt measures a tab as a fixed 80-pixel stop, far
    // wider than the gap a bullet wants, so the gap is two spaces of this font.
    const QFontMetricsF metrics(font);
    const qreal indent = metrics.horizontalAdvance(QChar(0x2022)) + 2 * metrics.horizontalAdvance(u' ');

    // One paragraph a line: the bullet, a tab to the indent, and wrapped lines hanging at
    // the indent so that they line up with the text after the bullet.
    QTextBlockFormat paragraph;
    paragraph.setAlignment(Qt::AlignLeft);
    paragraph.setTabPositions({QTextOption::Tab(indent, QTextOption::LeftTab)});
    paragraph.setLeftMargin(indent);
    paragraph.setTextIndent(-indent);
    QTextCharFormat characters;
    characters.setFont(font);

    QTextCursor cursor(ui_->notes->document());
    cursor.movePosition(QTextCursor::End);
    cursor.setBlockFormat(paragraph);
    cursor.insertText(bullet + changes.join(u'\n' + bullet), characters);
}

void FirmwareUpdater::install()
{
    if (const auto delegate = delegate_.lock())
        delegate->installFirmware();
}

QUrl FirmwareUpdater::update() const
{
    return check_->update();
}

void FirmwareUpdater::setUpdate(const QUrl &update)
{
    check_->setUpdate(update);
}

std::optional<QByteArray> FirmwareUpdater::offeredImage() const
{
    return check_->offeredImage();
}

QString FirmwareUpdater::upToDateVersion() const
{
    return check_->upToDateVersion();
}

void FirmwareUpdater::setInstalling(bool installing)
{
    check_->setInstalling(installing);
}

bool FirmwareUpdater::initialized() const
{
    return check_->initialized();
}

bool FirmwareUpdater::busy() const
{
    return check_->busy();
}

QString FirmwareUpdater::folder() const
{
    return check_->folder();
}

QUrl FirmwareUpdater::manifest() const
{
    return check_->manifest();
}

FirmwareUpdaterProgress *FirmwareUpdater::progress() const
{
    return progress_.get();
}

std::shared_ptr<FirmwareUpdaterDelegate> FirmwareUpdater::delegate() const
{
    return delegate_.lock();
}

void FirmwareUpdater::setDelegate(const std::shared_ptr<FirmwareUpdaterDelegate> &delegate)
{
    delegate_ = delegate;
}

QLabel *FirmwareUpdater::blurb() const
{
    return ui_->blurb;
}

QTextEdit *FirmwareUpdater::notes() const
{
    return ui_->notes;
}

QPushButton *FirmwareUpdater::button() const
{
    return ui_->button;
}
