// The install flow end to end: the firmware-update command, a flash through the device's
// re-entry in update mode, a failed flash, a busy device and a picked file.
#include "FirmwareFlowTest.h"

#include "FirmwareUpdater/AnimatedProgressIndicator.h"
#include "FirmwareUpdater/FirmwareInstaller.h"
#include "FirmwareUpdater/FirmwareUpdaterProgress.h"

#include <ZVKDevice/ZVKFirmwareVersion.h>
#include <ZVKDevice/ZVKUSBDevice.h>

#include <QLocale>
#include <QTemporaryDir>
#include <QTemporaryFile>

namespace {

// Drives FirmwareInstaller from an offered or picked image to the bytes the simulated device ends
// up holding. A test usually calls offerUpdate, which connects a device, publishes a release and
// runs a check, and then installFirmware. A flash that starts is still under way when that call
// returns, so tests wait for shielded_, which the installer's hooks set and clear, before they
// look at the device. Alerts are answered and recorded by questions_, and the tests compare their
// texts and their number.
class FirmwareInstallTest : public FirmwareFlowTest {
protected:
    void SetUp() override
    {
        // The base creates updater_, whose raw pointer the installer is given next, so it has to
        // run first.
        FirmwareFlowTest::SetUp();
        installer_ =
            std::make_unique<FirmwareInstaller>(updater_.get(), FirmwareInstallHooks{[this] { ++menuClosings_; },
                                                                                     [this] {
                                                                                         shielded_ = true;
                                                                                         // Runs with the shield already up and still inside
                                                                                         // installFirmware, which lets a test change the
                                                                                         // device's state in the middle of an install.
                                                                                         if (onShield_)
                                                                                             onShield_();
                                                                                     },
                                                                                     [this] { shielded_ = false; }});
    }
    void TearDown() override
    {
        // A flash under way must end before its device leaves.
        EXPECT_TRUE(waitUntil([&] { return !shielded_; }));
        FirmwareFlowTest::TearDown();
    }

    // Connects a device at 1.2a and lets a check find 1.3.
    QByteArray offerUpdate()
    {
        connect("1.2a");
        const QByteArray image = firmwareImage(10'000);
        // The entry's hash and size are computed from these same bytes, so the downloaded image
        // matches its manifest.
        publish(releaseEntry("zvk7210-1.3.bin", image, "1.3"), image);
        runCheck();
        EXPECT_FALSE(updater_->update().isEmpty());
        return image;
    }
    std::vector<uint8_t> bytes(const QByteArray &data) const { return {data.begin(), data.end()}; }
    FirmwareUpdaterProgress *progress() const { return updater_->progress(); }

    std::unique_ptr<FirmwareInstaller> installer_;
    ModalAnswerer questions_;
    int menuClosings_ = 0;
    bool shielded_ = false;
    std::function<void()> onShield_;
};

TEST_F(FirmwareInstallTest, CommandShowsTheOfferOrSaysWhyThereIsNone)
{
    // Looks at the newest alert, as earlier ones stay in the lists. The ASSERT leaves just this
    // lambda, not the test.
    const auto lastAlert = [this](const char *headline, const char *finePrint) {
        ASSERT_FALSE(questions_.headlines().isEmpty());
        EXPECT_EQ(questions_.headlines().back(), headline);
        EXPECT_EQ(questions_.finePrints().back(), finePrint);
        EXPECT_FALSE(updater_->isVisible());
    };
    const char *failed = "Whether newer ZVK7210 firmware is available could not be found out. The librarian will "
                         "try again in a few minutes.";
    connect("1.2a");
    // This test has published nothing and run no check so far, so the command can't claim that the
    // device is up to date.
    installer_->openFirmwareUpdater();
    lastAlert("The firmware check failed", failed);

    const QByteArray same = firmwareImage(1000);
    publish(releaseEntry("zvk7210-1.2a.bin", same, "1.2a"), same);
    runCheck();
    installer_->openFirmwareUpdater();
    lastAlert("You're up to date!", "Version 1.2a is the newest ZVK7210 firmware available.");

    // A check that succeeded since launch still stands when a later one finds no server.
    server().setReachable(false);
    runCheck();
    installer_->openFirmwareUpdater();
    lastAlert("You're up to date!", "Version 1.2a is the newest ZVK7210 firmware available.");
    // offerUpdate below needs the server to answer again.
    server().setReachable(true);
    disconnect();

    offerUpdate();
    // An offer opens the updater's window instead of raising an alert, so this count must not
    // change.
    const size_t alertsBefore = questions_.headlines().size();
    installer_->openFirmwareUpdater();
    EXPECT_TRUE(updater_->isVisible());
    EXPECT_EQ(questions_.headlines().size(), alertsBefore);
    updater_->close();

    // The device leaves after an update was offered; the missing device is what the command then
    // reports.
    disconnect();
    installer_->openFirmwareUpdater();
    lastAlert("Your ZVK7210 device is not connected", "Please connect your device and try again.");
}

TEST_F(FirmwareInstallTest, FlashesTheOfferThroughTheDevicesReentry)
{
    const QByteArray image = offerUpdate();
    // The device will report 1.30 once flashed. The wait for the new version and the second
    // manifest below both rely on that text.
    device_->setVersionAfterUpdate("1.30");
    // Like the application, check whenever the device connects: also when it comes back
    // in update mode and once more in normal operation.
    int connections = 0;
    bus().setOnConnection([this, &connections] {
        ++connections;
        updater_->check();
    });
    updater_->show();

    installer_->installFirmware();
    EXPECT_EQ(menuClosings_, 1);
    // Checked straight after the call and without serving events: the windows have changed places
    // and the shield is up before installFirmware returns.
    EXPECT_TRUE(progress()->isVisible());
    EXPECT_FALSE(updater_->isVisible());
    EXPECT_TRUE(shielded_);

    // The flash needs the GUI thread's events, which waitUntil keeps serving; the lowered shield
    // marks its end.
    ASSERT_TRUE(waitUntil([&] { return !shielded_; }));
    EXPECT_EQ(device_->firmwareUpdates(), 1u);
    EXPECT_EQ(device_->installedFirmware(), bytes(image));
    EXPECT_TRUE(updater_->update().isEmpty());
    EXPECT_TRUE(questions_.headlines().isEmpty());

    // The bar completes and the window goes a second after the completion.
    passVirtualTime(0.9);
    EXPECT_TRUE(progress()->isVisible());
    EXPECT_DOUBLE_EQ(progress()->slider()->doubleValue(), 1.0);
    // 0.9 and 0.2 make 1.1 virtual seconds, just past the one second the window stays.
    passVirtualTime(0.2);
    EXPECT_FALSE(progress()->isVisible());

    // The checks the connections on the way back started offer nothing: what they saw is
    // installed, or they saw no version yet (which of the two depends on how soon their
    // workers ran).
    ZVKDevice *driver = ZVKDevice::device(ZVKDevice::USBModel);
    // Waits for both connections, in update mode and in normal operation. The hook counts into a
    // local variable, so no connection may be left to come when the test returns.
    ASSERT_TRUE(waitUntil([&] { return connections == 2 && !driver->disconnected() && !driver->busy(); }));
    // A check still running could change the offer after it was looked at.
    ASSERT_TRUE(ZVKWaitForWorkers());
    EXPECT_TRUE(updater_->update().isEmpty());
    // Once a check has seen the new firmware, the command reports it as the newest.
    driver->refresh();
    // The version is tested for null first, as the driver may not have read one yet.
    ASSERT_TRUE(waitUntil([&] { return driver->version() && driver->version()->description() == "1.30"; }));
    publish(releaseEntry("zvk7210-1.30.bin", image, "1.30"), image);
    runCheck();
    installer_->openFirmwareUpdater();
    // One alert in the whole test: the flash itself raised none.
    ASSERT_EQ(questions_.headlines().size(), 1u);
    EXPECT_EQ(questions_.headlines()[0], "You're up to date!");
    EXPECT_EQ(questions_.finePrints()[0], "Version 1.30 is the newest ZVK7210 firmware available.");
}

TEST_F(FirmwareInstallTest, AFailedFlashIsToldAndTheOfferStays)
{
    offerUpdate();
    const QUrl offered = updater_->update();
    // The device refuses the image command, so the flash gets under way and then fails, and the
    // device counts no update.
    device_->setCommandFault(ZVKUSBCommand::ImageSent, ZVKSimulatedFault::Refuse);

    installer_->installFirmware();
    ASSERT_TRUE(waitUntil([&] { return !questions_.headlines().isEmpty(); }));
    EXPECT_EQ(questions_.headlines()[0], "The firmware was not installed");
    EXPECT_TRUE(questions_.finePrints()[0].contains("connect it again"));
    // Not waited for: shield and progress window must be gone by the time the alert is seen.
    EXPECT_FALSE(shielded_);
    EXPECT_FALSE(progress()->isVisible());
    EXPECT_EQ(updater_->update(), offered);
    EXPECT_EQ(device_->firmwareUpdates(), 0u);
    device_->clearFaults();
}

TEST_F(FirmwareInstallTest, ABusyDeviceGetsTheBusyAlertOnly)
{
    offerUpdate();
    updater_->show();
    device_->setBusy(true);

    installer_->installFirmware();
    // The whole list is compared, so a second alert would fail the test too.
    EXPECT_EQ(questions_.headlines(), QStringList{"Device is busy. Try again later."});
    EXPECT_EQ(questions_.finePrints()[0], "");
    EXPECT_TRUE(updater_->isVisible());
    EXPECT_FALSE(progress()->isVisible());
    EXPECT_FALSE(shielded_);
    // The menu is closed even though the install is then refused.
    EXPECT_EQ(menuClosings_, 1);
}

// The refusal comes when the shield is already up, so the installer has to undo what it has shown,
// while the offer stays for another try.
TEST_F(FirmwareInstallTest, AFlashThatDeclinesToStartTakesProgressAndShieldAway)
{
    offerUpdate();
    // The device turns busy between the installer's own test and the start of the flash.
    onShield_ = [this] { device_->setBusy(true); };

    installer_->installFirmware();
    EXPECT_EQ(questions_.headlines(), QStringList{"Device is busy. Try again later."});
    EXPECT_FALSE(progress()->isVisible());
    EXPECT_FALSE(shielded_);
    EXPECT_FALSE(updater_->update().isEmpty());
}

// Between the check and the install anything that can write the data folder may replace
// the cached image; only the bytes the check verified are ever flashed.
TEST_F(FirmwareInstallTest, ATamperedCachedImageIsNeverFlashed)
{
    const QByteArray image = offerUpdate();
    const QString cached = updater_->update().toLocalFile();
    struct Case {
        const char *what;
        QByteArray onDisk;
    };
    // The first case keeps the size at 10,000 bytes and changes the seed from 7 to 9, so the size
    // can't give it away and the content must. The second makes 10,001 bytes. The empty array in
    // the third is a marker for the loop to grow the file instead of writing bytes.
    const Case cases[] = {
        {"same size, other bytes", firmwareImage(image.size(), 9)},
        {"one byte more", image + "x"},
        {"grown far past the download's bound", QByteArray()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile file(cached);
        // Opening with WriteOnly truncates the file, so nothing of the verified image remains.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        if (c.onDisk.isEmpty()) {
            // Sparse, so the test writes next to nothing.
            ASSERT_TRUE(file.resize(FirmwareRelease::MaximumSize + 1));
        } else {
            file.write(c.onDisk);
        }
        // Closing flushes the bytes, so the installer reads the altered file and not a partly
        // written one.
        file.close();

        installer_->installFirmware();
        EXPECT_FALSE(progress()->isVisible());
        EXPECT_FALSE(shielded_);
        EXPECT_EQ(device_->firmwareUpdates(), 0u);
        // The refused image is deleted from the cache, which makes the check below fetch it anew.
        EXPECT_FALSE(QFile::exists(cached));
        // The next check downloads the image again and offers it.
        runCheck();
        // An ASSERT, because the next case alters the file at this same path and needs the offer
        // back.
        ASSERT_EQ(updater_->update(), QUrl::fromLocalFile(cached));
    }

    // The counterpart to the cases: left untouched, the downloaded image is flashed.
    installer_->installFirmware();
    ASSERT_TRUE(waitUntil([&] { return device_->firmwareUpdates() == 1 && !shielded_; }));
    EXPECT_EQ(device_->installedFirmware(), bytes(image));
}

TEST_F(FirmwareInstallTest, InstallsAPickedFileOnlyOnceConfirmed)
{
    // Pins the number format, since the expected text holds "3.0 kB".
    QLocale::setDefault(QLocale::c());
    offerUpdate();
    // An empty address and one that is not a local file are both dropped without a question or a
    // flash.
    for (const QUrl &nothing : {QUrl(), QUrl("https://zvk.example/fw.bin")}) {
        installer_->installFirmware(nothing);
        EXPECT_FALSE(progress()->isVisible()) << nothing.toString().toStdString();
    }
    EXPECT_TRUE(questions_.headlines().isEmpty());

    QTemporaryDir folder;
    const QString path = folder.filePath("zvk7210-1.4.bin");
    QFile picked(path);
    ASSERT_TRUE(picked.open(QIODevice::WriteOnly));
    // Length and seed differ from the offered image (10,000 bytes, seed 7), so the installed bytes
    // show which of the two was flashed.
    const QByteArray image = firmwareImage(3000, 5);
    picked.write(image);
    picked.close();
    // The answer is set before the call because the question is raised inside it. 1 declines and 0
    // confirms.
    const auto install = [&](int answer) {
        questions_.answerWith(answer);
        installer_->installFirmware(QUrl::fromLocalFile(path));
    };

    install(1);
    ASSERT_EQ(questions_.headlines().size(), 1u);
    EXPECT_EQ(questions_.headlines()[0], QString::fromUtf8("Install \u201czvk7210-1.4.bin\u201d on your ZVK7210?"));
    EXPECT_EQ(questions_.finePrints()[0], "The file is 3.0 kB (3000 bytes). Only install firmware that comes from "
                                          "ZVK: any other file can leave the device unusable.");
    EXPECT_FALSE(progress()->isVisible()) << "No: nothing is flashed";
    EXPECT_EQ(device_->firmwareUpdates(), 0u);

    install(0);
    ASSERT_TRUE(waitUntil([&] { return !shielded_; }));
    EXPECT_EQ(device_->installedFirmware(), bytes(image));
    // Flashing a picked file also withdraws the offer the check had made.
    EXPECT_TRUE(updater_->update().isEmpty());
    // One question for each of the two installs, and no further alert after the successful one.
    EXPECT_EQ(questions_.headlines().size(), 2u);
    QLocale::setDefault(QLocale::system());
}

// A file that cannot be firmware is refused with the reason, before any question.
TEST_F(FirmwareInstallTest, RefusesAPickedFileThatCannotBeFirmware)
{
    QLocale::setDefault(QLocale::c());
    connect("1.2a");
    QTemporaryDir folder;
    // Resizing sets the length without writing content. The file closes when the lambda returns,
    // and the full path is handed back.
    const auto make = [&](const char *name, qint64 size) {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(size));
        return file.fileName();
    };
    struct Case {
        QString path;
        const char *headline;
        const char *finePrint;
    };
    // The huge file is one byte over the maximum, the smallest size to be refused, and its size
    // still rounds to 50.0 MB. gone.bin is not created, so its path leads nowhere.
    const Case cases[] = {
        {make("empty.bin", 0), "\u201cempty.bin\u201d is not ZVK7210 firmware", "The file is empty."},
        {make("huge.bin", FirmwareRelease::MaximumSize + 1), "\u201chuge.bin\u201d is not ZVK7210 firmware",
         "The file is 50.0 MB, larger than any ZVK7210 firmware can be (50 MB at most)."},
        {folder.filePath("gone.bin"), "\u201cgone.bin\u201d could not be read",
         "Please check that the file is there and that you may read it."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.headline);
        const size_t before = questions_.headlines().size();
        installer_->installFirmware(QUrl::fromLocalFile(c.path));
        // Exactly one more alert per case: the refusal, with no install question before or after
        // it.
        ASSERT_EQ(questions_.headlines().size(), before + 1);
        EXPECT_EQ(questions_.headlines().back(), QString::fromUtf8(c.headline));
        EXPECT_EQ(questions_.finePrints().back(), c.finePrint);
        EXPECT_FALSE(progress()->isVisible());
    }
    EXPECT_EQ(device_->firmwareUpdates(), 0u);
    QLocale::setDefault(QLocale::system());
}

} // namespace
