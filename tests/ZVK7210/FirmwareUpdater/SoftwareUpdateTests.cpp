// The librarian's own update check: the feed, the comparison and the dialog that tells it.
#include "FirmwareTest.h"

#include "SoftwareUpdate/SoftwareUpdate.h"

#include <QAbstractButton>
#include <QMessageBox>

namespace {

// Parsing must yield both a version and a page, or nothing at all; no half-filled release comes
// back.
TEST(SoftwareFeed, ReadsVersionAndHttpsPageOnly)
{
    const auto release = SoftwareRelease::fromFeed(R"({"version":"1.2.10","page":"https://zvk.example/get"})");
    ASSERT_TRUE(release);
    EXPECT_EQ(release->version, QVersionNumber(1, 2, 10));
    EXPECT_EQ(release->page, QUrl("https://zvk.example/get"));

    // Each text breaks one rule: an array instead of an object, no page, a version that is a JSON
    // number, a version with a suffix, an empty version, an http page, a file page, an https page
    // without a host, and text that is not JSON. The suffix needs a check of its own, because
    // QVersionNumber::fromString reads "1.2-beta" as 1.2 and merely reports where it stopped.
    for (const char *feed :
         {R"(["1.2"])", R"({"version":"1.2"})", R"({"version":1.2,"page":"https://a.example/"})",
          R"({"version":"1.2-beta","page":"https://a.example/"})", R"({"version":"","page":"https://a.example/"})",
          R"({"version":"1.2","page":"http://a.example/"})", R"({"version":"1.2","page":"file:///usr/bin/sh"})",
          R"({"version":"1.2","page":"https:///nohost"})", "not json"})
        EXPECT_FALSE(SoftwareRelease::fromFeed(feed)) << feed;
}

TEST(SoftwareFeed, ComparesNumbersNotTexts)
{
    const auto at = [](const char *version) {
        return SoftwareRelease{QVersionNumber::fromString(QString::fromLatin1(version)), QUrl("https://a.example/")};
    };
    const QVersionNumber running(1, 9, 0);
    // As text "1.10" sorts before "1.9.0"; as numbers the second segment decides, 10 against 9, so
    // the feed is newer.
    EXPECT_EQ(SoftwareUpdate::compare(at("1.10"), running), SoftwareUpdate::Outcome::Newer);
    // The feed may leave out a trailing zero: 1.9 against a running 1.9.0 must not be offered as
    // an update.
    EXPECT_EQ(SoftwareUpdate::compare(at("1.9"), running), SoftwareUpdate::Outcome::UpToDate);
    EXPECT_EQ(SoftwareUpdate::compare(at("1.8.9"), running), SoftwareUpdate::Outcome::UpToDate);
    // No release at all is a failed check, kept apart from being up to date so that the user is
    // not told something unproven.
    EXPECT_EQ(SoftwareUpdate::compare(std::nullopt, running), SoftwareUpdate::Outcome::Failed);
}

class SoftwareUpdateTest : public FirmwareTest {
protected:
    void useFeed(const QString &path)
    {
        // authority() is only host and port, so the scheme is added here. The tests write the
        // setting before they make the SoftwareUpdate and start its check.
        QSettings().setValue(UpdateSettings::SoftwareFeedKey, "https://" + server().authority() + path);
    }
    // Runs one check to its answer; the dialog's headline, fine print and button texts.
    QStringList askAndRead(SoftwareUpdate &update)
    {
        std::optional<SoftwareUpdate::Outcome> outcome;
        QObject::connect(&update, &SoftwareUpdate::answered, [&](SoftwareUpdate::Outcome o) { outcome = o; });
        update.checkForSoftwareUpdates();
        // The dialog has to be up as soon as the call returns, before any answer has come.
        EXPECT_TRUE(update.dialog() && update.dialog()->isVisible());
        // Only the arrival of an answer matters here; the callers judge the result by the texts
        // returned.
        EXPECT_TRUE(waitUntil([&] { return outcome.has_value(); }));
        // An alert like every other: no icon, the visible buttons, the invisible "Cancel" last.
        EXPECT_TRUE(update.dialog() && update.dialog()->isVisible());
        EXPECT_EQ(update.dialog()->icon(), QMessageBox::NoIcon);
        // The order is fixed for the callers: 0 is the headline, 1 the fine print, and the button
        // texts follow.
        QStringList shown{update.dialog()->text(), update.dialog()->informativeText()};
        for (QAbstractButton *button : update.dialog()->orderedButtons())
            shown << button->text();
        EXPECT_EQ(shown.last(), "Cancel");
        return shown;
    }
};

TEST_F(SoftwareUpdateTest, OffersANewerVersionAndOpensItsPage)
{
    server().serve("/feed-newer", R"({"version":"1.4.0","page":"https://zvk.example/librarian"})");
    useFeed("/feed-newer");
    SoftwareUpdate update(QVersionNumber(1, 0, 0));
    QList<QUrl> opened;
    // Stands in for opening the page, so the test can record which address would be opened, and
    // when.
    update.setPageOpener([&](const QUrl &page) { opened << page; });

    const QStringList shown = askAndRead(update);
    EXPECT_EQ(shown.value(0), "ZVK7210 Librarian 1.4.0 is available");
    EXPECT_TRUE(shown.value(1).contains("1.0.0"));
    EXPECT_TRUE(shown.contains("Open Download Page"));
    // Finding a newer version must not open the page by itself; that waits for the click below.
    EXPECT_TRUE(opened.isEmpty());

    for (QAbstractButton *button : update.dialog()->buttons())
        if (button->text() == "Open Download Page")
            button->click();
    EXPECT_EQ(opened, QList<QUrl>{QUrl("https://zvk.example/librarian")});
}

TEST_F(SoftwareUpdateTest, AnAlertClosedWhileTheCheckRunsGetsNoAnswer)
{
    server().serve("/feed-same", R"({"version":"1.0.0","page":"https://zvk.example/librarian"})");
    useFeed("/feed-same");
    SoftwareUpdate update(QVersionNumber(1, 0, 0));
    bool answered = false;
    QObject::connect(&update, &SoftwareUpdate::answered, [&] { answered = true; });
    update.checkForSoftwareUpdates();
    ASSERT_TRUE(update.dialog());
    EXPECT_EQ(update.dialog()->text(), QString::fromUtf8("Checking for a newer ZVK7210 Librarian\u2026"));
    // Closes the alert while the answer is still outstanding, since the event loop is not run
    // between the start of the check and this click.
    update.dialog()->orderedButtons().first()->click();
    // The signal still comes after the alert is closed. Waiting for it matters: checked earlier,
    // the next line would pass before the answer had a chance to bring the dialog back.
    EXPECT_TRUE(waitUntil([&] { return answered; }));
    EXPECT_FALSE(update.dialog() && update.dialog()->isVisible());
}

TEST_F(SoftwareUpdateTest, SaysUpToDateOrThatTheCheckFailed)
{
    server().serve("/feed-same", R"({"version":"1.0.0","page":"https://zvk.example/librarian"})");
    // Valid JSON served with status 200, but without a page, so it fails in the parsing and not in
    // the transfer.
    server().serve("/feed-broken", R"({"version":"1.0.0"})");
    struct Case {
        const char *what;
        QString feed;
        QString headline;
    };
    // The failures come from different stages: parsing, a 404 from the server, a refused
    // connection, and the scheme. The last case names the same feed as the first, with http in
    // place of https.
    const Case cases[] = {
        {"same version", "https://" + server().authority() + "/feed-same", "You're up to date!"},
        {"unreadable feed", "https://" + server().authority() + "/feed-broken", "Couldn't check for updates"},
        {"missing feed", "https://" + server().authority() + "/no-feed", "Couldn't check for updates"},
        {"no server", "https://127.0.0.1:1/feed", "Couldn't check for updates"},
        {"not https", "http://" + server().authority() + "/feed-same", "Couldn't check for updates"},
    };
    for (const Case &c : cases) {
        QSettings().setValue(UpdateSettings::SoftwareFeedKey, c.feed);
        // A new object for each case, made after the setting is written, so neither a dialog nor
        // an answer carries over from the case before.
        SoftwareUpdate update(QVersionNumber(1, 0, 0));
        EXPECT_EQ(askAndRead(update).value(0), c.headline) << c.what;
    }
}

} // namespace
