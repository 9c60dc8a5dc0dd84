// The HTTPS fetch: certificates verified, every fetch bounded in time and in bytes.
#include "FirmwareTest.h"

#include "Network/HttpsFetch.h"

#include <QElapsedTimer>

using namespace std::chrono_literals;

namespace {

// Runs httpsFetch on a worker thread against the suite's local HTTPS server and judges it by the
// optional it returns: the body, or nothing for a refusal. A test first scripts the server's
// answer for a path and then fetches that path. The default limits allow 1000 bytes, so images of
// 1000 and 1001 bytes fall on either side of the bound. Where a refusal alone would not show how
// far the fetch got, the server's hit count does.
class HttpsFetchTest : public FirmwareTest {
protected:
    QUrl address(const QString &path) const { return QUrl("https://" + server_->authority() + path); }
    std::optional<QByteArray> fetch(const QString &path, HttpsFetchLimits limits = {1000, 5s, 5s})
    {
        return onWorker([&] { return httpsFetch(address(path), limits); });
    }
};

TEST_F(HttpsFetchTest, ReturnsTheBodyWithinItsLimit)
{
    server().serve("/whole", firmwareImage(1000));
    server().serve("/closed", TestHttpsServer::Answer{firmwareImage(1000), 200, TestHttpsServer::Shape::NoLength});
    EXPECT_EQ(fetch("/whole"), firmwareImage(1000));
    EXPECT_EQ(fetch("/closed"), firmwareImage(1000));
}

TEST_F(HttpsFetchTest, RefusesAnswersOverTheLimit)
{
    server().serve("/declared", firmwareImage(1001));
    server().serve("/undeclared", TestHttpsServer::Answer{firmwareImage(1001), 200, TestHttpsServer::Shape::NoLength});
    server().serve("/endless", TestHttpsServer::Answer{{}, 200, TestHttpsServer::Shape::Endless});
    EXPECT_FALSE(fetch("/declared"));
    EXPECT_FALSE(fetch("/undeclared"));
    EXPECT_FALSE(fetch("/endless"));
}

TEST_F(HttpsFetchTest, RefusesFailuresAndEmptyAnswers)
{
    server().serve("/error", TestHttpsServer::Answer{"oops", 500});
    server().serve("/empty", QByteArray());
    EXPECT_FALSE(fetch("/missing"));
    EXPECT_FALSE(fetch("/error"));
    EXPECT_FALSE(fetch("/empty"));
    // Plain HTTP is never asked, whatever answers there.
    EXPECT_FALSE(onWorker([&] { return httpsFetch(QUrl("http://" + server().authority() + "/x"), {10, 1s, 1s}); }));
}

TEST_F(HttpsFetchTest, FollowsARedirectOnlyOnTheSameHost)
{
    server().serve("/image", firmwareImage(10));
    const auto movedTo = [this](const QString &host) {
        return TestHttpsServer::Answer{{},
                                       302,
                                       TestHttpsServer::Shape::Whole,
                                       QStringLiteral("https://%1:%2/image").arg(host).arg(server().port()).toLatin1()};
    };
    server().serve("/here", movedTo(QStringLiteral("127.0.0.1")));
    // The same server under another name its certificate holds: another host all the same.
    server().serve("/elsewhere", movedTo(QStringLiteral("localhost")));
    EXPECT_EQ(fetch("/here"), firmwareImage(10));
    EXPECT_EQ(server().hits("/image"), 1);
    EXPECT_FALSE(fetch("/elsewhere"));
    // Still one hit: the second redirect was refused before its target was requested.
    EXPECT_EQ(server().hits("/image"), 1);
}

TEST_F(HttpsFetchTest, RefusesAServerWhoseCertificateIsNotTrusted)
{
    server().serve("/untrusted", firmwareImage(10));
    // Undoes what SetUp stored for this test alone; the next SetUp writes the setting again.
    QSettings().remove(UpdateSettings::ExtraTrustAnchorsKey);
    EXPECT_FALSE(fetch("/untrusted"));
    EXPECT_EQ(server().hits("/untrusted"), 0);
}

TEST_F(HttpsFetchTest, GivesUpOnAServerThatHangs)
{
    server().serve("/hang", TestHttpsServer::Answer{{}, 200, TestHttpsServer::Shape::Hang});
    QElapsedTimer clock;
    clock.start();
    // The 800 ms limit has to end this fetch: had only the 10 s one worked, the 5000 ms bound
    // below would fail.
    EXPECT_FALSE(fetch("/hang", {1000, 800ms, 10s}));
    EXPECT_LT(clock.elapsed(), 5000);
    // The request did arrive, so the fetch failed on the missing answer and not on the connection.
    EXPECT_EQ(server().hits("/hang"), 1);
}

} // namespace
