#pragma once
// The librarian's own update check. A small HTTPS feed (its address a setting) names the
// newest release and the page to get it from:
//
//     {"version": "1.2.0", "page": "https://www.zvk.example/librarian/"}
//
// The answer is shown in a dialog of its own: a newer version with a button that opens
// its page in the browser, this version being the newest, or a check that failed.
// Nothing is downloaded or run.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVersionNumber>

#include <functional>
#include <optional>

#include <QMessageBox>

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

    // Shows the dialog at once, asks the feed in the background and puts the answer into
    // the dialog. While a check runs, another request only brings the dialog forward.
    void checkForSoftwareUpdates();

    static Outcome compare(const std::optional<SoftwareRelease> &newest, const QVersionNumber &running);

    // How a release's page is opened: in the default browser unless told otherwise.
    void setPageOpener(std::function<void(const QUrl &)> opener) { openPage_ = std::move(opener); }

    QMessageBox *dialog() const { return dialog_; }
    bool checking() const { return checking_; }

signals:
    void answered(SoftwareUpdate::Outcome outcome);

private:
    void answer(const std::optional<QByteArray> &feed);

    QVersionNumber running_;
    std::function<void(const QUrl &)> openPage_;
    QPointer<QMessageBox> dialog_;
    bool checking_ = false;
};
