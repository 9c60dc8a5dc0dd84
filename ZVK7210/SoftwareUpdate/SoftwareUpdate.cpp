#include "SoftwareUpdate.h"

#include "Network/HttpsFetch.h"
#include "Network/UpdateSettings.h"

#include <ZVKDevice/ZVKDispatch.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>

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
    if (!version.isString() || !page.isString())
        return std::nullopt;

    SoftwareRelease release;
    qsizetype parsed = 0;
    const QString versionText = version.toString();
    release.version = QVersionNumber::fromString(versionText, &parsed);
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
    delete dialog_;
}

SoftwareUpdate::Outcome SoftwareUpdate::compare(const std::optional<SoftwareRelease> &newest,
                                                const QVersionNumber &running)
{
    if (!newest)
        return Outcome::Failed;
    return newest->version > running ? Outcome::Newer : Outcome::UpToDate;
}

void SoftwareUpdate::checkForSoftwareUpdates()
{
    const bool fresh = !dialog_;
    if (fresh) {
        dialog_ = new QMessageBox;
        dialog_->setWindowTitle(tr("Software Update"));
        dialog_->setAttribute(Qt::WA_DeleteOnClose);
    }
    if (fresh || !checking_) {
        dialog_->setIcon(QMessageBox::NoIcon);
        dialog_->setText(tr("Checking for a newer ZVK7210 Librarian\u2026"));
        dialog_->setInformativeText(QString());
        dialog_->setStandardButtons(QMessageBox::Cancel);
    }
    if (!checking_) {
        checking_ = true;
        const QUrl feed = UpdateSettings::softwareFeedAddress();
        ZVKDispatchAsync(ZVKQueue::Background, [feed, self = QPointer(this)] {
            std::optional<QByteArray> bytes;
            if (feed.isValid())
                bytes = httpsFetch(feed, feedLimits);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, bytes] {
                    if (self)
                        self->answer(bytes);
                },
                Qt::QueuedConnection);
        });
    }
    dialog_->show();
    dialog_->raise();
    dialog_->activateWindow();
}

void SoftwareUpdate::answer(const std::optional<QByteArray> &feed)
{
    checking_ = false;
    const auto newest = feed ? SoftwareRelease::fromFeed(*feed) : std::nullopt;
    const Outcome outcome = compare(newest, running_);
    // A dialog closed while the check ran wants no answer.
    if (dialog_ && dialog_->isVisible()) {
        const QString running = running_.toString();
        dialog_->setStandardButtons(QMessageBox::NoButton);
        switch (outcome) {
        case Outcome::Newer: {
            dialog_->setIcon(QMessageBox::Information);
            dialog_->setText(tr("ZVK7210 Librarian %1 is available").arg(newest->version.toString()));
            dialog_->setInformativeText(
                tr("You have version %1. Its download page opens in your browser.").arg(running));
            QPushButton *open = dialog_->addButton(tr("Open Download Page"), QMessageBox::AcceptRole);
            dialog_->addButton(tr("Not Now"), QMessageBox::RejectRole);
            dialog_->setDefaultButton(open);
            connect(open, &QPushButton::clicked, this, [this, page = newest->page] { openPage_(page); });
            break;
        }
        case Outcome::UpToDate:
            dialog_->setIcon(QMessageBox::Information);
            dialog_->setText(tr("You're up to date!"));
            dialog_->setInformativeText(tr("ZVK7210 Librarian %1 is the newest version available.").arg(running));
            dialog_->setStandardButtons(QMessageBox::Ok);
            break;
        case Outcome::Failed:
            dialog_->setIcon(QMessageBox::Warning);
            dialog_->setText(tr("Couldn't check for updates"));
            dialog_->setInformativeText(
                tr("The update server could not be reached or sent an answer that could not be read. "
                   "Please try again later."));
            dialog_->setStandardButtons(QMessageBox::Ok);
            break;
        }
    }
    emit answered(outcome);
}
