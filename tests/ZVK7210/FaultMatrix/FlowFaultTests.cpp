// Every kind of device fault at the steps of the import, export and erase flows where
// files are at stake, run through the librarian's own buttons.
//
// Whatever the device does, the user is left with: imported files that are whole and
// exact, or no file at all (never a half-written one, never a temporary file), and one
// alert naming each loop that did not make it; written loops that hold exactly the
// converted samples, no converted file left behind, and every failed write named; rows in
// step with the device after an erase; and the shield lifted and the progress window
// closed every time.
#include "TransferTest.h"
#include "SimulatedFaultName.h"

#include "Views/ArtworkButton.h"
#include "Progress/Progress.h"
#include "Wave/Wave.h"

#include <ZVKDevice/ZVKUSBDevice.h>
#include <ZVKDevice/ZVKWave.h>

#include <QRegularExpression>

namespace {
using Fault = ZVKSimulatedFault;

enum class Flow { Import, Export, Erase };

// Only transfers that the flow's own batch makes: a fault in a status query could meet a
// periodic poll instead. The driver's matrix covers those.
struct Step {
    const char *name;
    Flow flow;
    uint8_t command = 0; // the faulted control request, or 0 for a bulk chunk
};

constexpr uint64_t FaultedChunk = 3;

const Step Steps[] = {
    {"ImportStart", Flow::Import, ZVKUSBCommand::ImportLoop},
    {"ImportChunk", Flow::Import},
    {"ExportOpen", Flow::Export, ZVKUSBCommand::OpenSlot},
    {"ExportLength", Flow::Export, ZVKUSBCommand::AnnounceLength},
    {"ExportChunk", Flow::Export},
    {"Erase", Flow::Erase, ZVKUSBCommand::Erase},
};

const Fault Faults[] = {Fault::Refuse,      Fault::NoAnswer, Fault::Timeout,
                        Fault::ShortAnswer, Fault::Unplug,   Fault::CorruptBytes};

std::vector<uint8_t> samplesOf(std::span<const uint8_t> wave)
{
    const auto samples = ZVKWave::lpcm(wave);
    return samples ? std::vector<uint8_t>(samples->begin(), samples->end()) : std::vector<uint8_t>{};
}
} // namespace

class FlowFaultTest : public TransferTest, public ::testing::WithParamInterface<std::tuple<Step, Fault>> {
protected:
    const Step &step() const { return std::get<0>(GetParam()); }
    Fault fault() const { return std::get<1>(GetParam()); }
    // Audio and control answers carry no checksum: inverted bytes are taken for what they say.
    bool bytesVerifiable() const { return fault() != Fault::CorruptBytes; }
    // A transfer left unanswered ends only by its time-out.
    ZVKLinuxTimeouts linuxTimeouts() const override
    {
        return fault() == Fault::Timeout ? LaunchedApp::QuickTimeouts : LaunchedApp::PatientTimeouts;
    }

    // Whether the fault costs the first item of the batch: a half or inverted answer to a
    // command still reads as accepted, inverted audio still arrives.
    bool bites() const { return fault() != Fault::CorruptBytes && (fault() != Fault::ShortAnswer || !step().command); }

    void inject()
    {
        if (step().command)
            device().setCommandFault(step().command, fault(), 1);
        else
            device().setBulkFault(step().flow == Flow::Import ? ZVKUSBReadPipe : ZVKUSBWritePipe, FaultedChunk,
                                  fault());
    }

    // The job is over: the shield is lifted and the progress window closed.
    void expectJobOver()
    {
        letFlowsFinish();
        EXPECT_FALSE(shielded());
        EXPECT_FALSE(controller().progress()->isVisible());
    }

    // Whether the alert at the end of the job names the slot ("Loops 2 and 4 could not...").
    bool named(uint8_t slot) const
    {
        const QRegularExpression number(QStringLiteral("\\b%1\\b").arg(slot));
        return !questions_.finePrints().isEmpty() && questions_.finePrints().last().contains(number);
    }
};

TEST_P(FlowFaultTest, NothingHalfWrittenNothingLeftBehindEveryLossNamed)
{
    switch (step().flow) {
    case Flow::Import: {
        storeLoops({{2, 10'000}, {4, 10'000}});
        tick({2, 4});
        inject();
        window().importButton()->click();
        ASSERT_TRUE(waitUntil([&] { return controller().selectedImportSlots().empty() && !shielded(); }));
        expectJobOver();
        std::set<std::string> expectedNames;
        const auto imported = [this](uint8_t slot) {
            return std::filesystem::exists(importFolder_ / ("Loop " + std::to_string(slot) + ".wav"));
        };
        const bool oneLost = imported(2) != imported(4);
        for (const uint8_t slot : {2, 4}) {
            const std::string name = "Loop " + std::to_string(slot) + ".wav";
            if (!imported(slot)) {
                EXPECT_TRUE(named(slot)) << "slot " << int(slot) << " failed without a word";
                EXPECT_EQ(questions_.headlines().value(0),
                          oneLost ? "One loop was not imported." : "Some loops were not imported.");
                continue;
            }
            expectedNames.insert(name);
            if (bytesVerifiable()) {
                EXPECT_EQ(readFile(importFolder_ / name), ZVKWave::wave(device().loop(slot)->audio)) << name;
            }
        }
        // Nothing else: no part of a file, no temporary file.
        EXPECT_EQ(fileNames(importFolder_), expectedNames);
        EXPECT_EQ(named(2), bites());
        break;
    }
    case Flow::Export: {
        std::map<uint8_t, std::vector<uint8_t>> converted;
        for (const uint8_t slot : {1, 2}) {
            const auto source = makeTone(QString("tone%1.wav").arg(slot), 0.3 + 0.2 * slot);
            const auto conversion = Wave::convertAudioFile(source);
            ASSERT_TRUE(conversion);
            converted[slot] = samplesOf(readFile(conversion->path));
            std::filesystem::remove(conversion->path);
            drop(slot, source);
            ASSERT_EQ(controller().selectedExportSlots().count(slot), 1u);
        }
        inject();
        window().exportButton()->click();
        ASSERT_TRUE(waitUntil([&] { return controller().selectedExportSlots().empty() && !shielded(); }));
        expectJobOver();
        for (const auto &[slot, samples] : converted) {
            const auto stored = device().loop(slot);
            if (named(slot)) {
                EXPECT_EQ(questions_.headlines().value(0),
                          named(1) != named(2) ? "One file was not exported." : "Some files were not exported.");
                // The slot was empty: a failed write leaves it empty, never holding part of the file.
                EXPECT_FALSE(stored) << "slot " << int(slot);
            } else {
                ASSERT_TRUE(stored) << "slot " << int(slot) << " failed without a word";
                if (bytesVerifiable()) {
                    EXPECT_EQ(stored->audio, samples) << "slot " << int(slot);
                }
            }
        }
        EXPECT_TRUE(convertedFiles().empty());
        EXPECT_EQ(named(1), bites());
        break;
    }
    case Flow::Erase: {
        storeLoops({{5, 2'000}, {6, 2'000}});
        tick({5, 6});
        inject();
        window().eraseButton()->click();
        ASSERT_TRUE(waitUntil([&] { return !shielded(); }));
        expectJobOver();
        if (device().isPluggedIn()) {
            // The rows follow the device's new loop table.
            for (const uint8_t slot : {5, 6})
                EXPECT_EQ(importSlot(slot).occupied(), device().loop(slot).has_value()) << "slot " << int(slot);
        } else {
            for (const uint8_t slot : {5, 6})
                EXPECT_FALSE(importSlot(slot).occupied()) << "slot " << int(slot);
        }
        EXPECT_EQ(device().loop(5).has_value(), bites());
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryStepAndFault, FlowFaultTest,
                         ::testing::Combine(::testing::ValuesIn(Steps), ::testing::ValuesIn(Faults)),
                         [](const ::testing::TestParamInfo<std::tuple<Step, Fault>> &info) {
                             return std::string(std::get<0>(info.param).name) + "_"
                                    + ZVKSimulatedFaultName(std::get<1>(info.param));
                         });
