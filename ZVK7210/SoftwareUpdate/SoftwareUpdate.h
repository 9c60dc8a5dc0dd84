#pragma once
// The librarian's own update check. A small HTTPS feed (its address a setting) names the
// newest release and the page to get it from:
//
//     {"version": "1.2.0", "page": "https://www.zvk.example/librarian/"}
//
// The check and its answer are shown as alerts over the main window: a newer version with a
// button that opens its page in the browser, this version being the newest, or a check that
// failed. Nothing is downloaded or run.

#include "Misc/Alert.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVersionNumber>

#include <functional>
#include <memory>
#include <optional>


struct SoftwareRelease {
    static constexpr qint64 MaximumFeedSize = 64 * 1024;

    QVersionNumber version;
    QUrl page; // always https

    // The release a feed names; empty for anything else.
    static std::optional<SoftwareRelease> fromFeed(const QByteArray &json);
};

class SoftwareUpdate : public QObject {
    Q_OBJECT

public:
    enum class Outcome { Newer, UpToDate, Failed };

    // Compares against the running librarian unless told another version.
    explicit SoftwareUpdate(QVersionNumber running = QVersionNumber::fromString(QStringLiteral(ZVK7210_VERSION)),
                            QObject *parent = nullptr);
    ~SoftwareUpdate() override;

    // Shows the checking alert at once, asks the feed in the background and shows the
    // answer in its place. While a check runs, another request only brings the alert forward.
    void checkForSoftwareUpdates();

    static Outcome compare(const std::optional<SoftwareRelease> &newest, const QVersionNumber &running);

    // How a release's page is opened: in the default browser unless told otherwise.
    void setPageOpener(std::function<void(const QUrl &)> opener) { openPage_ = std::move(opener); }

    // The alert shown now, the check's or its answer's; null once closed.
    Alert *dialog() const { return dialog_; }
    bool checking() const { return checking_; }

signals:
    void answered(SoftwareUpdate::Outcome outcome);

private:
    void answer(const std::optional<QByteArray> &feed);
    // Shows the alert without waiting for it, in place of the one shown before.
    void show(std::unique_ptr<Alert> alert);

    QVersionNumber running_;
    std::function<void(const QUrl &)> openPage_;
    QPointer<Alert> dialog_;
    bool checking_ = false;
};
