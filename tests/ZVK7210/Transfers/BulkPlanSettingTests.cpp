// The settings that choose how loop audio is cut into bulk transfers.
#include "Application/BulkPlanSetting.h"

#include <ZVKDevice/ZVKLog.h>

#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

// Each case puts its values into a settings file of its own, then compares the plan read from it
// and the number of lines logged on the way.
TEST(BulkPlanSetting, SettingsChooseThePlanAndAnUnusableOneFallsBackWithALogLine)
{
    struct Case {
        const char *what;
        QVariant size, inFlight; // invalid: the key is not set
        ZVKUSBBulkPlan plan;
        bool logged;
    };
    // A missing key falls back alone: with only 16384 set, the count still comes from pipelined().
    // An unusable value discards both: 1000 with a count of 1 gives the whole pipelined() plan,
    // and so does a good 1024 with a count of 0.
    const Case cases[] = {
        {"nothing set", {}, {}, ZVKUSBBulkPlan::pipelined(), false},
        {"one 1024-byte transfer at a time", 1024, 1, ZVKUSBBulkPlan::oneAtATime(), false},
        {"only the size", 16384, {}, {16384, ZVKUSBBulkPlan::pipelined().inFlight}, false},
        {"not whole packets", 1000, 1, ZVKUSBBulkPlan::pipelined(), true},
        {"nothing in flight", 1024, 0, ZVKUSBBulkPlan::pipelined(), true},
        {"beyond what Linux queues", 1 << 20, 32, ZVKUSBBulkPlan::pipelined(), true},
        {"not a number", QStringLiteral("fast"), 1, ZVKUSBBulkPlan::pipelined(), true},
        // As the settings file gives them: text. Beyond 32 bits they must not wrap to 1024 and 4.
        {"written in the file", QStringLiteral("16384"), QStringLiteral("2"), {16384, 2}, false},
        {"a size of 2^32 + 1024", QStringLiteral("4294968320"), QStringLiteral("1"), ZVKUSBBulkPlan::pipelined(), true},
        {"2^32 + 4 in flight", QStringLiteral("1024"), QStringLiteral("4294967300"), ZVKUSBBulkPlan::pipelined(), true},
        {"a negative count", QStringLiteral("1024"), QStringLiteral("-1"), ZVKUSBBulkPlan::pipelined(), true},
    };
    std::vector<std::string> lines;
    // The sink holds a reference to lines, so it must be taken out before lines goes out of scope.
    ZVKSetLogSink([&lines](const std::string &line) { lines.push_back(line); });
    const QTemporaryDir folder;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new file for each case keeps keys of an earlier case from showing up where a key
        // should be missing.
        QSettings settings(folder.filePath(QString::fromUtf8(c.what) + QStringLiteral(".conf")), QSettings::IniFormat);
        if (c.size.isValid())
            settings.setValue(QLatin1String(BulkPlanSetting::TransferSizeKey), c.size);
        if (c.inFlight.isValid())
            settings.setValue(QLatin1String(BulkPlanSetting::InFlightKey), c.inFlight);
        // Drops what earlier cases logged, so the count below belongs to this one.
        lines.clear();
        EXPECT_EQ(BulkPlanSetting::fromSettings(settings), c.plan);
        EXPECT_EQ(lines.size(), c.logged ? 1u : 0u);
    }
    // Reached even after a failed case, since the loop uses EXPECT and not ASSERT.
    ZVKSetLogSink(nullptr);
}
