/*
 * Works out what written slots should hold and compares that with what the device sends back.
 * Expectations are built from files, bytesToRead() sizes the progress from them, and start() runs
 * one import batch whose callbacks fill a shared outcome map. Both sides are digested by
 * Backup::samplesDigest(), so only samples count, not WAV headers.
 */
#include "Backup/ReadBack.h"

#include "Backup/Backup.h"

#include <ZVKDevice/ZVKLoopFormat.h>
#include <ZVKDevice/ZVKUSBDevice.h>
#include <ZVKDevice/ZVKWave.h>

#include <QFile>

#include <memory>
#include <mutex>

namespace ReadBack {

std::optional<Expected> expectedOfFile(const std::filesystem::path &file)
{
    QFile in(QFile::decodeName(QByteArray::fromStdString(file.string())));
    if (!in.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray data = in.readAll();
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t *>(data.constData()),
                                         static_cast<size_t>(data.size()));
    const auto samples = ZVKWave::lpcm(bytes);
    const auto digest = Backup::samplesDigest(bytes);
    if (!samples || !digest || samples->size() < ZVKLoopFormat::FrameBytes)
        return std::nullopt;
    return Expected{static_cast<uint32_t>(samples->size() / ZVKLoopFormat::FrameBytes), *digest};
}

// Each loop is rounded up on its own before it is added; rounding the sum instead could come out
// smaller.
uint64_t bytesToRead(const Expectations &expectations)
{
    uint64_t total = 0;
    for (const auto &[slot, expected] : expectations)
        total += ZVKLoopFormat::alignedBytes(uint64_t{expected.frames} * ZVKLoopFormat::FrameBytes);
    return total;
}

bool start(ZVKUSBDevice &device, const Expectations &expectations, std::function<void(uint64_t bytes)> progress,
           std::function<void(const Outcomes &)> completion)
{
    if (expectations.empty())
        return false;
    std::vector<uint8_t> slotNumbers;
    // Every slot is NotRead until its loop has come back.
    auto outcomes = std::make_shared<Outcomes>();
    for (const auto &[slot, expected] : expectations) {
        slotNumbers.push_back(slot);
        (*outcomes)[slot] = Outcome::NotRead;
    }
    // The callbacks can run after start() has returned, so the expectations are copied and the
    // outcomes shared instead of referring to locals. A slot without data keeps its NotRead, while
    // data without samples counts as Differs.
    const auto compare = [outcomes, expectations](std::optional<std::vector<uint8_t>> wave, uint8_t slot) {
        if (!wave)
            return;
        const auto digest = Backup::samplesDigest(*wave);
        (*outcomes)[slot] = digest && *digest == expectations.at(slot).digest ? Outcome::Equal : Outcome::Differs;
    };
    return device.importLoops(
        slotNumbers, [progress = std::move(progress)](uint32_t total, uint8_t) { progress(total); }, compare,
        [outcomes, completion = std::move(completion)](uint8_t) { completion(*outcomes); });
}

// Differs and NotRead are taken together, in ascending slot order as the map gives them.
std::vector<uint8_t> unconfirmed(const Outcomes &outcomes)
{
    std::vector<uint8_t> slotNumbers;
    for (const auto &[slot, outcome] : outcomes)
        if (outcome != Outcome::Equal)
            slotNumbers.push_back(slot);
    return slotNumbers;
}

} // namespace ReadBack
