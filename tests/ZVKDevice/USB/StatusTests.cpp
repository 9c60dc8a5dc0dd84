/*
 * Checks how the USB driver turns the device's answers into a status: frames left, firmware
 * version and loops by slot. One test feeds raw table bytes straight to the parser; the others use
 * the simulated device, change its state or make a request fail, and compare what the driver
 * returns, logs, announces and sends. Polls run on virtual time: workers do the transfers and the
 * manual main loop fires the timers, so a test must run the loop or wait for the workers before it
 * looks at the outcome.
 */
#include "USBTest.h"

#include <thread>

namespace {
// Fills one of the ten 6-byte entries of a table answer and leaves the others zero, which the
// parser takes as free slots. The sample count is little-endian: 44100 (0xAC44) in entry 3 puts 44
// AC 00 00 at bytes 18 to 21, with the tempo at 22 and the channel at 23. The entry must be 0 to
// 9, or the writes leave the buffer.
std::vector<uint8_t> loopTableAnswer(size_t entry, uint32_t samples, uint8_t tempo, uint8_t channel)
{
    std::vector<uint8_t> answer(60, 0);
    uint8_t *at = answer.data() + 6 * entry;
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(samples >> (8 * i));
    at[4] = tempo;
    at[5] = channel;
    return answer;
}
} // namespace

TEST(USBLoopTable, EntriesBecomeLoops)
{
    struct Case {
        size_t entry;
        int32_t firstAddress;
        uint32_t samples;
        uint8_t tempo, channel;
        std::optional<ZVKLoop> expected; // under slot firstAddress + entry + 1
    };
    // The last two numbers of an expected loop are its size in bytes, 6 per frame, and that size
    // rounded up to a multiple of 64: 44100 frames give 264600 and 264640. With 0xFFFFFFFF frames
    // the product wraps to 0xFFFFFFFA and rounding up wraps it again, to 0. A zero in samples,
    // tempo or channel makes the slot free.
    const Case cases[] = {
        {3, 0, 44100, 120, 1, ZVKLoop{3, 44100, 120, 1, 264600, 264640}},
        {0, 0, 1, 1, 1, ZVKLoop{0, 1, 1, 1, 6, 64}},
        {9, 10, 32, 90, 2, ZVKLoop{19, 32, 90, 2, 192, 192}},
        // The device's sizes are 32-bit: they wrap, and the table keeps what they give.
        {5, 10, 0xFFFFFFFF, 1, 1, ZVKLoop{15, 0xFFFFFFFF, 1, 1, 0xFFFFFFFA, 0}},
        {2, 0, 0, 120, 1, std::nullopt},
        {2, 0, 44100, 0, 1, std::nullopt},
        {2, 0, 44100, 120, 0, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.samples);
        ZVKLoopTable table;
        SteppedUSBDevice::addLoops(table, loopTableAnswer(c.entry, c.samples, c.tempo, c.channel), c.firstAddress);
        if (!c.expected) {
            EXPECT_TRUE(table.empty());
            continue;
        }
        ASSERT_EQ(table.size(), 1u);
        EXPECT_EQ(table.begin()->first, c.firstAddress + static_cast<int32_t>(c.entry) + 1);
        EXPECT_EQ(table.begin()->second, *c.expected);
    }

    // A short answer yields the entries it holds whole.
    ZVKLoopTable table;
    const auto answer = loopTableAnswer(1, 100, 1, 1);
    // Entry 1 takes bytes 6 to 11, so 11 bytes cut off its channel and 12 hold it whole. Entry 0
    // is zero and adds nothing either time.
    SteppedUSBDevice::addLoops(table, std::span(answer).first(11), 0);
    EXPECT_TRUE(table.empty());
    SteppedUSBDevice::addLoops(table, std::span(answer).first(12), 0);
    EXPECT_EQ(table.size(), 1u);
}

TEST_P(USBDeviceTest, StatusReadsRemainingVersionAndLoops)
{
    simulated->setVersionText("1.2a");
    simulated->setLoop(4, ZVKSimulatedLoop::withAudio(std::vector<uint8_t>(264600), 120, 1));
    simulated->setLoop(12, ZVKSimulatedLoop::withAudio(std::vector<uint8_t>(600), 100, 3));
    connect();
    simulated->clearTransfers();

    const auto status = device->status(true);
    ASSERT_TRUE(status);
    EXPECT_EQ(simulated->commands(), (std::vector<uint8_t>{233, 234, 235, 236}));
    EXPECT_EQ(status->remaining, ZVKLoopFormat::CapacityFrames - 44100 - 100);
    EXPECT_EQ(status->version->description(), "1.2a");
    EXPECT_EQ(device->version(), status->version);
    EXPECT_EQ(status->loops.at(4), (ZVKLoop{3, 44100, 120, 1, 264600, 264640}));
    EXPECT_EQ(status->loops.at(12), (ZVKLoop{11, 100, 100, 3, 600, 640}));
    EXPECT_EQ(status->loops.size(), 2u);

    simulated->clearTransfers();
    const auto brief = device->status(false);
    ASSERT_TRUE(brief);
    EXPECT_TRUE(brief->loops.empty());
    EXPECT_EQ(simulated->commands(), (std::vector<uint8_t>{233, 234}));
    EXPECT_EQ(device->remaining(), status->remaining);
}

TEST_P(USBDeviceTest, StatusFailsOnAnyMissingAnswerOrBadVersion)
{
    connect();
    // A count of 1 lets the fault hit one request and then expire, so the next round starts from a
    // healthy device.
    for (const uint8_t code : {ZVKUSBCommand::Stage, ZVKUSBCommand::Remaining, ZVKUSBCommand::LoopsLow}) {
        SCOPED_TRACE(int(code));
        simulated->setCommandFault(code, ZVKSimulatedFault::NoAnswer, 1);
        EXPECT_FALSE(device->status(true));
    }
    simulated->setCommandFault(ZVKUSBCommand::Remaining, ZVKSimulatedFault::CorruptBytes, 1);
    EXPECT_FALSE(device->status(false));
    // A loop table cut short would show occupied slots as free.
    for (const auto fault : {ZVKSimulatedFault::ShortAnswer, ZVKSimulatedFault::Refuse}) {
        simulated->setCommandFault(ZVKUSBCommand::LoopsHigh, fault, 1);
        EXPECT_FALSE(device->status(true));
    }

    // The second text needs its explicit length, since a plain C string would end at the first
    // NUL. A bad version withholds the other answers too: the frame count reads 0 and there is no
    // loop table.
    for (const std::string &text : std::vector<std::string>{"1.2.", std::string("1\0\0\0", 4), "v1.2", "0.00"}) {
        SCOPED_TRACE(text);
        simulated->setVersionText(text);
        EXPECT_FALSE(device->status(false));
        EXPECT_EQ(device->remaining(), 0u);
        EXPECT_FALSE(device->loops());
    }

    // The version is kept once 234 answered, even when the loop table then fails.
    simulated->setVersionText("2.01");
    // LoopsHigh is the last request of the read, so the version has been taken by the time it
    // fails. "2.01" comes back as "2.1": the leading zero is not kept.
    simulated->setCommandFault(ZVKUSBCommand::LoopsHigh, ZVKSimulatedFault::NoAnswer, 1);
    EXPECT_FALSE(device->status(true));
    ASSERT_TRUE(device->version());
    EXPECT_EQ(device->version()->description(), "2.1");
}

// Sizes no device can hold would have an import write gigabytes, or a few bytes where the
// 32-bit sizes wrap: such a table fails the read as a missing answer does, logged once.
TEST_P(USBDeviceTest, StatusFailsOnALoopTableLongerThanTheDevice)
{
    constexpr uint32_t Capacity = ZVKLoopFormat::CapacityFrames;
    struct Case {
        const char *what;
        std::map<uint8_t, uint32_t> samples; // frames by slot
        const char *logged;                  // nothing: the table is read
    };
    // The first count gives 4294967232 bytes, 64 short of 2^32, so it still fits 32 bits;
    // 715827883 gives 2^32 + 2, and a check on the wrapped size would let it pass. The device
    // holds 63504000 frames, and exactly that many is accepted, in one loop or summed over slots.
    const Case cases[] = {
        {"a 4 GB loop", {{4, 715'827'872}}, "slot 4 holds 715827872 frames"},
        {"a loop whose bytes wrap to 2", {{12, 715'827'883}}, "slot 12 holds 715827883 frames"},
        {"one frame more than the device", {{20, Capacity + 1}}, "slot 20 holds 63504001 frames"},
        {"twenty loops that add up to more", {}, "the slots hold 63504020 frames"},
        {"one loop that fills the device", {{1, Capacity}}, nullptr},
        {"loops that fill it together", {{1, Capacity - 1}, {20, 1}}, nullptr},
    };
    connect();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (uint8_t slot = 1; slot <= ZVKLoopFormat::SlotCount; ++slot)
            simulated->clearLoop(slot);
        std::map<uint8_t, uint32_t> samples = c.samples;
        // An empty map stands for twenty equal loops: 63504000 / 20 + 1 is 3175201 frames, which
        // fits the device alone, but twenty of them make 63504020. Only a check of the sum catches
        // this.
        if (samples.empty()) {
            for (uint8_t slot = 1; slot <= ZVKLoopFormat::SlotCount; ++slot)
                samples[slot] = Capacity / ZVKLoopFormat::SlotCount + 1;
        }
        for (const auto &[slot, frames] : samples)
            simulated->setLoop(slot, ZVKSimulatedLoop{frames, 120, 1, {}});
        {
            // The log sink locks the same mutex, so this guard must end before the status is read,
            // or the driver's log line would wait on it for good.
            std::lock_guard guard(logMutex);
            logLines.clear();
        }

        const auto status = device->status(true);
        EXPECT_EQ(status.has_value(), c.logged == nullptr);
        if (status) {
            EXPECT_EQ(status->loops.size(), samples.size());
        }
        std::vector<std::string> expected;
        if (c.logged)
            expected.push_back("IMPOSSIBLE LOOP TABLE :: " + std::string(c.logged) + ", more than the device holds");
        std::lock_guard guard(logMutex);
        EXPECT_EQ(logLines, expected);
    }

    // A table that comes inverted on the wire: ten entries of 0xFFFFFFFF frames. The version
    // is kept, as when the table's answer is missing, and nothing of the table is imported.
    for (uint8_t slot = 1; slot <= ZVKLoopFormat::SlotCount; ++slot)
        simulated->clearLoop(slot);
    simulated->setLoop(2, ZVKSimulatedLoop::withAudio(std::vector<uint8_t>(600)));
    simulated->setCommandFault(ZVKUSBCommand::LoopsLow, ZVKSimulatedFault::CorruptBytes);
    EXPECT_FALSE(device->loops());
    EXPECT_TRUE(device->version());
    simulated->clearTransfers();
    EXPECT_FALSE(device->importLoop(2, [](uint32_t, uint8_t) {}));
    // The import reads the table first and gives up there: neither the request that starts the
    // audio nor a bulk read goes out.
    EXPECT_TRUE(requests(ZVKUSBCommand::ImportLoop).empty());
    EXPECT_TRUE(bulk(ZVKSimulatedTransfer::Kind::Read).empty());
    simulated->clearFaults();
    EXPECT_TRUE(device->importLoop(2, [](uint32_t, uint8_t) {}));
}

TEST_P(USBDeviceTest, PollAnnouncesOnlyChangesAndReschedules)
{
    connect();
    device->timer(true);
    ASSERT_TRUE(loop->runUntil([&] { return delegate->statuses().size() == 1; }));
    EXPECT_EQ(logCount("ELAPSED = 0"), 1u);
    EXPECT_EQ(loop->pendingCount(), 1u); // the next poll

    // The same status again: nothing is announced, the next poll is still scheduled.
    loop->advance(5.0);
    // An unchanged status leaves no trace at the delegate, so the second ELAPSED line is what
    // tells that the poll has run. It says 0 because virtual time stands still during the read.
    ASSERT_TRUE(loop->runUntil([&] { return logCount("ELAPSED = 0") == 2; }));
    EXPECT_EQ(delegate->statuses().size(), 1u);
    EXPECT_EQ(loop->pendingCount(), 1u);

    // A refresh reports even an unchanged status and schedules nothing.
    device->refresh();
    ASSERT_TRUE(loop->runUntil([&] { return delegate->statuses().size() == 2; }));
    EXPECT_EQ(loop->pendingCount(), 1u);

    simulated->setLoop(1, ZVKSimulatedLoop::withAudio(std::vector<uint8_t>(6000)));
    loop->advance(5.0);
    ASSERT_TRUE(loop->runUntil([&] { return delegate->statuses().size() == 3; }));
    EXPECT_EQ(delegate->statuses().back().loops.count(1), 1u);
}

TEST_P(USBDeviceTest, PollWaitsAtLeastOneSecondAfterASlowRead)
{
    connect();
    // The status read takes 4.5 s.
    device->timer(true);
    // Taking 4.5 s off a 5 s period would bring the next poll after 0.5 s. Silence at 0.999 s and
    // a request by 1.001 s pin the wait to one second instead.
    clock->advance(4.5);
    ASSERT_TRUE(loop->runUntil([&] { return delegate->statuses().size() == 1; }));
    simulated->clearTransfers();
    loop->advance(0.999);
    EXPECT_TRUE(simulated->commands().empty());
    loop->advance(0.002);
    ASSERT_TRUE(ZVKWaitForWorkers());
    EXPECT_FALSE(simulated->commands().empty());
}

TEST_P(USBDeviceTest, PeriodicPollSkipsABusyDevice)
{
    connect();
    simulated->setBusy(true);
    simulated->clearTransfers();
    device->timer(true);
    ASSERT_TRUE(loop->runUntil([&] { return logCount("ELAPSED = 0") == 1; }));
    // 232 asks whether the device is busy. A yes ends the poll before 233, so no status is
    // announced, yet the next poll is still scheduled.
    EXPECT_EQ(simulated->commands(), (std::vector<uint8_t>{232}));
    EXPECT_TRUE(delegate->statuses().empty());
    EXPECT_EQ(loop->pendingCount(), 1u);

    // In update mode the device is never busy, so the poll reads its status.
    simulated->setStage('b');
    device->setStage('b');
    loop->advance(5.0);
    ASSERT_TRUE(loop->runUntil([&] { return delegate->statuses().size() == 1; }));
}

TEST_P(USBDeviceTest, BusyAsksTheDeviceUnlessABatchRunsOrItIsInUpdateMode)
{
    EXPECT_TRUE(device->busy()); // not connected: no answer
    giveUpOnSilenceQuickly();
    connect();
    simulated->clearTransfers();
    EXPECT_FALSE(device->busy());
    simulated->setBusy(true);
    EXPECT_TRUE(device->busy());
    simulated->setBusy(false);
    simulated->setCommandFault(ZVKUSBCommand::Busy, ZVKSimulatedFault::Timeout, 1);
    EXPECT_TRUE(device->busy());

    bool counterChanged = false;
    simulated->setCounter(3);
    EXPECT_FALSE(device->busy(&counterChanged));
    EXPECT_TRUE(counterChanged);
    // The flag compares the device's counter with the number the driver holds, so 3 counts as
    // changed until the driver is given 3 as well. The next call must also write false over the
    // true left by the one before.
    device->setAutoincrement(3);
    EXPECT_FALSE(device->busy(&counterChanged));
    EXPECT_FALSE(counterChanged);
    // Five calls since the list was cleared sent one request each, the timed-out one included.
    // Braces instead of parentheses would make a list of the two values 5 and 232.
    EXPECT_EQ(simulated->commands(), (std::vector<uint8_t>(5, 232)));

    simulated->clearTransfers();
    device->setStage('b');
    simulated->setBusy(true);
    EXPECT_FALSE(device->busy());
    EXPECT_TRUE(simulated->commands().empty());
}

TEST_P(USBDeviceTest, QueriesCallBackOnAWorker)
{
    simulated->setLoop(2, ZVKSimulatedLoop::withAudio(std::vector<uint8_t>(60)));
    connect();
    EXPECT_FALSE(device->loops(std::function<void(std::optional<ZVKLoopTable>)>()));
    EXPECT_FALSE(device->remaining(std::function<void(uint32_t)>()));

    std::atomic<bool> done = false;
    std::optional<ZVKLoopTable> table;
    uint32_t remaining = 0;
    std::thread::id loopsThread, remainingThread;
    // The second query starts inside the first one's callback, so a worker must be able to begin a
    // new query from there. The flag is set last: its atomic store makes the plain variables
    // written before it visible to the test thread once waitFor() sees it.
    ASSERT_TRUE(device->loops([&](std::optional<ZVKLoopTable> result) {
        table = std::move(result);
        loopsThread = std::this_thread::get_id();
        ASSERT_TRUE(device->remaining([&](uint32_t count) {
            remaining = count;
            remainingThread = std::this_thread::get_id();
            done = true;
        }));
    }));
    ASSERT_TRUE(waitFor(done));
    ASSERT_TRUE(table);
    EXPECT_EQ(table->count(2), 1u);
    EXPECT_EQ(remaining, ZVKLoopFormat::CapacityFrames - 10);
    EXPECT_NE(loopsThread, std::this_thread::get_id());
    EXPECT_NE(remainingThread, std::this_thread::get_id());
}
