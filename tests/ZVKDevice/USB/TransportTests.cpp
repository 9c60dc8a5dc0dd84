/*
 * Tests the driver's transfers one at a time: control requests with their SETUP packets, bulk
 * reads and bulk writes. The simulated device records what reaches it and can refuse, shorten or
 * leave out an answer; the tests compare that record with the driver's result and its log. Before
 * bulk data moves, a test starts a loop import, or opens a slot and announces a length.
 */
#include "USBTest.h"

using Kind = ZVKSimulatedTransfer::Kind;

TEST_P(USBDeviceTest, ControlFormsSendTheirSetupPackets)
{
    connect();
    simulated->clearTransfers();
    ASSERT_TRUE(device->control(ZVKUSBCommand::Stage));
    ASSERT_TRUE(device->control(ZVKUSBCommand::Erase, 19, 0));
    ASSERT_TRUE(device->control(ZVKUSBCommand::LoopsHigh, ZVKUSBRequest, 1, 0, 60));

    const auto sent = simulated->transfers();
    ASSERT_EQ(sent.size(), 3u);
    using Bytes = std::array<uint8_t, 8>;
    // The command code is the first byte; its top bit marks a transfer to the host, so Erase too
    // reads an 8-byte answer. The 16-bit value, index and length end the packet in little-endian
    // order: 19 is 13 00 and 60 is 3C 00. Left out, they are 1, 0 and 8.
    EXPECT_EQ(sent[0].setup.bytes(), (Bytes{0xE9, 0x2A, 0x01, 0x00, 0x00, 0x00, 0x08, 0x00}));
    EXPECT_EQ(sent[1].setup.bytes(), (Bytes{0xED, 0x2A, 0x13, 0x00, 0x00, 0x00, 0x08, 0x00}));
    EXPECT_EQ(sent[2].setup.bytes(), (Bytes{0xEC, 0x2A, 0x01, 0x00, 0x00, 0x00, 0x3C, 0x00}));
}

TEST_P(USBDeviceTest, ControlAnswersUnderFaults)
{
    struct Case {
        ZVKSimulatedFault fault;
        bool answered;
        bool accepted;
        bool timeout;
    };
    const Case cases[] = {
        {ZVKSimulatedFault::Refuse, true, false, false},
        // Missing bytes read as 0, so a short answer carries status 0: accepted.
        {ZVKSimulatedFault::ShortAnswer, true, true, false},
        {ZVKSimulatedFault::NoAnswer, false, false, false},
        {ZVKSimulatedFault::Timeout, false, false, true},
    };
    giveUpOnSilenceQuickly();
    connect();
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        simulated->clearTransfers();
        simulated->setCommandFault(ZVKUSBCommand::Erase, c.fault, 1);
        // The log runs on across the cases, so only the difference belongs to this one.
        const size_t timeoutsBefore = logCount("TIMEOUT");
        const auto answer = device->control(ZVKUSBCommand::Erase, 2, 0);
        EXPECT_EQ(answer.has_value(), c.answered);
        EXPECT_EQ(answer && answer->accepted(), c.accepted);
        EXPECT_EQ(logCount("TIMEOUT") - timeoutsBefore, c.timeout ? 1u : 0u);
        // The control pipe's stall is cleared on the host's side of the connection; on
        // Linux, where the kernel keeps no halt for it, nothing is sent.
        const auto cleared = bulk(Kind::ClearStallBothEnds);
        EXPECT_EQ(cleared.size(), c.timeout && deviceSeesHostSidePipeCalls() ? 1u : 0u);
    }
}

TEST_P(USBDeviceTest, BulkTransfersFailWithoutConnection)
{
    EXPECT_FALSE(device->control(ZVKUSBCommand::Stage));
    EXPECT_FALSE(device->read(1024));
    // The buffer is not empty, so it is the lack of a connection that fails the write.
    EXPECT_FALSE(device->write(std::vector<uint8_t>(16, 1)));
}

TEST_P(USBDeviceTest, BulkReadIsWholeOrNothing)
{
    simulated->setLoop(1, ZVKSimulatedLoop::withAudio(ZVKSimulatedLoopDevice::generateAudio(1000, 440.0)));
    giveUpOnSilenceQuickly();
    connect();
    ASSERT_TRUE(device->control(ZVKUSBCommand::ImportLoop, 0, 1)->accepted());

    EXPECT_FALSE(device->read(0u));
    const auto first = device->read(1024u);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 1024u);
    EXPECT_TRUE(std::equal(first->begin(), first->end(), simulated->loop(1)->audio.begin()));

    // The number is the transfer's place on its pipe, counted from 0. The good read above was 0
    // and the refused read of 0 bytes used none, so the faults are set for 1, 2 and 3 in turn.
    simulated->setBulkFault(ZVKUSBReadPipe, 1, ZVKSimulatedFault::ShortAnswer);
    EXPECT_FALSE(device->read(1024u));
    simulated->setBulkFault(ZVKUSBReadPipe, 2, ZVKSimulatedFault::NoAnswer);
    EXPECT_FALSE(device->read(1024u));

    simulated->setBulkFault(ZVKUSBReadPipe, 3, ZVKSimulatedFault::Timeout);
    EXPECT_FALSE(device->read(1024u));
    // The short and the missing answer fail their reads without this line; only the transfer left
    // unanswered adds it.
    EXPECT_EQ(logCount("TIMEOUT"), 1u);
    const auto transfers = simulated->transfers();
    EXPECT_EQ(transfers.back().kind, Kind::ClearStallBothEnds);
    EXPECT_EQ(transfers.back().pipe, ZVKUSBReadPipe);
}

TEST_P(USBDeviceTest, BulkWriteRefusesEmptyAndReportsFailures)
{
    giveUpOnSilenceQuickly();
    connect();
    simulated->clearTransfers();
    EXPECT_FALSE(device->write(std::span<const uint8_t>()));
    EXPECT_TRUE(simulated->transfers().empty());

    ASSERT_TRUE(device->control(ZVKUSBCommand::OpenSlot, 0, 0)->accepted());
    ASSERT_TRUE(device->control(ZVKUSBCommand::AnnounceLength, 2048, 0)->accepted());
    const std::vector<uint8_t> chunk(1024, 7);
    EXPECT_TRUE(device->write(chunk));
    // Transfer 0 was the good write above. A write that moves fewer bytes than it was given counts
    // as failed, not as partly done.
    simulated->setBulkFault(ZVKUSBWritePipe, 1, ZVKSimulatedFault::ShortAnswer);
    EXPECT_FALSE(device->write(chunk));
    simulated->setBulkFault(ZVKUSBWritePipe, 2, ZVKSimulatedFault::Timeout);
    EXPECT_FALSE(device->write(chunk));
    EXPECT_EQ(logCount("TIMEOUT"), 1u);
    EXPECT_EQ(simulated->transfers().back().kind, Kind::ClearStallBothEnds);
}
