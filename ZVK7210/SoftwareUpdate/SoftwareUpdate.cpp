/*
 * Checks a feed for a newer release and reports the result in an alert. The fetch runs on a
 * background queue; its bytes come back through the event loop to answer, which parses them,
 * compares versions and replaces the checking alert. One alert pointer and one checking flag carry
 * the state between these steps. Closing the alert does not stop the check, it only keeps the
 * answer from being shown.
 */
#include "SoftwareUpdate.h"

#include "Network/HttpsFetch.h"
#include "Network/UpdateSettings.h"

#include <ZVKDevice/ZVKDispatch.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QAbstractButton>

using namespace std::chrono_literals;

namespace {
constexpr HttpsFetchLimits feedLimits{SoftwareRelease::MaximumFeedSize, 20s, 10s};
} // namespace

std::optional<SoftwareRelease> SoftwareRelease::fromFeed(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue version = document.object().value(u"version");
    const QJsonValue page = document.object().value(u"page");
    // Both values must be JSON strings: a version written as the bare number 1.2 is refused.
    if (!version.isString() || !page.isString())
        return std::nullopt;

    SoftwareRelease release;
    qsizetype parsed = 0;
    const QString versionText = version.toString();
    release.version = QVersionNumber::fromString(versionText, &parsed);
    // Parsing stops at the first part that is not a number, so the whole text must have been used.
    // "1.2.0-beta" yields 1.2.0 after 5 of its 10 characters and is refused.
    if (release.version.isNull() || parsed != versionText.size())
        return std::nullopt;
    // Only a web page is ever opened: no other scheme, no local file.
    release.page = QUrl(page.toString(), QUrl::StrictMode);
    if (!release.page.isValid() || release.page.scheme() != u"https" || release.page.host().isEmpty())
        return std::nullopt;
    return release;
}

SoftwareUpdate::SoftwareUpdate(QVersionNumber running, QObject *parent)
    : QObject(parent),
      running_(std::move(running)),
      openPage_([](const QUrl &page) { QDesktopServices::openUrl(page); })
{
}

SoftwareUpdate::~SoftwareUpdate()
{
    // The pointer is null if the alert has already deleted itself, and deleting null does nothing.
    delete dialog_;
}

SoftwareUpdate::Outcome SoftwareUpdate::compare(const std::optional<SoftwareRelease> &newest,
                                                const QVersionNumber &running)
{
    if (!newest)
        return Outcome::Failed;
    // Segments compare as numbers, so 1.10.0 is newer than 1.9.0. A feed that names an older
    // release than the running one also counts as up to date.
    return newest->version > running ? Outcome::Newer : Outcome::UpToDate;
}

void SoftwareUpdate::checkForSoftwareUpdates()
{
    // Also true when a check is still running but its alert was closed: the alert comes back,
    // while the test below keeps a second fetch from starting. Either way dialog_ is set for the
    // calls at the end.
    if (!checking_ || !dialog_)
        show(Alert::alertWithButtons(tr("Checking for a newer ZVK7210 Librarian\u2026"), QString(), {tr("Cancel")}));
    if (!checking_) {
        checking_ = true;
        const QUrl feed = UpdateSettings::softwareFeedAddress();
        ZVKDispatchAsync(ZVKQueue::Background, [feed, self = QPointer(this)] {
            std::optional<QByteArray> bytes;
            // An invalid address leaves bytes empty, which ends as a failed check without any
            // request being made.
            if (feed.isValid())
                bytes = httpsFetch(feed, feedLimits);
            // The answer is queued to the application object's thread, where alerts may be
            // touched. The guarded pointer is tested only there, as this object may be gone by the
            // time the fetch ends.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, bytes] {
                    if (self)
                        self->answer(bytes);
                },
                Qt::QueuedConnection);
        });
    }
    dialog_->raise();
    dialog_->activateWindow();
}

void SoftwareUpdate::show(std::unique_ptr<Alert> alert)
{
    if (dialog_)
        dialog_->close();
    // Ownership passes to the alert itself, which is deleted on closing; dialog_ only watches it
    // and turns null by itself.
    dialog_ = alert.release();
    dialog_->setWindowTitle(tr("Software Update"));
    dialog_->setAttribute(Qt::WA_DeleteOnClose);
    dialog_->open();
}

void SoftwareUpdate::answer(const std::optional<QByteArray> &feed)
{
    // Cleared before anything is shown or emitted, so a new check can be started in response to
    // this answer.
    checking_ = false;
    const auto newest = feed ? SoftwareRelease::fromFeed(*feed) : std::nullopt;
    const Outcome outcome = compare(newest, running_);
    // An alert closed while the check ran wants no answer.
    if (dialog_ && dialog_->isVisible()) {
        const QString running = running_.toString();
        switch (outcome) {
        case Outcome::Newer: {
            show(Alert::alertWithButtons(
                tr("ZVK7210 Librarian %1 is available").arg(newest->version.toString()),
                tr("You have version %1. Its download page opens in your browser.").arg(running),
                {tr("Open Download Page"), tr("Not Now")}));
            // The page is copied into the handler because newest is gone by the time the button is
            // clicked. The opener is read at the click, so one set in the meantime is used.
            connect(dialog_->orderedButtons().first(), &QAbstractButton::clicked, this,
                    [this, page = newest->page] { openPage_(page); });
            break;
        }
        case Outcome::UpToDate:
            show(Alert::alertWithHeadline(tr("You're up to date!"),
                                          tr("ZVK7210 Librarian %1 is the newest version available.").arg(running)));
            break;
        case Outcome::Failed:
            show(Alert::alertWithHeadline(
                tr("Couldn't check for updates"),
                tr("The update server could not be reached or sent an answer that could not be read. "
                   "Please try again later.")));
            break;
        }
    }
    // Emitted even when the alert was closed and nothing was shown.
    emit answered(outcome);
}
