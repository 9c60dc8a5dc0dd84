#pragma once
// The simulated ZVK7210's slots, version and stage kept in a folder between runs, so that
// one invocation sees what the one before it wrote. The folder holds device.json with the
// loop table, version and stage, and one file of raw audio per occupied slot
// ("slot-07.pcm": 24-bit stereo frames, as the device keeps them). An empty or new
// folder starts as the demo device: a few short loops in slots 1 to 4.

#include <ZVKDevice/ZVKSimulatedLoopDevice.h>

#include <filesystem>
#include <span>
#include <string>

class SimulatedState {
public:
    explicit SimulatedState(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // Fills the device from the folder; false, with a line in error, when the folder is
    // unreadable or its files contradict each other.
    bool load(ZVKSimulatedLoopDevice &device, std::string &error);
    // Writes the version, the stage, the loop table and the audio of the slots a command
    // changed; each file is replaced whole or not at all.
    bool save(const ZVKSimulatedLoopDevice &device, std::span<const uint8_t> changedSlots, std::string &error);

private:
    std::filesystem::path folder_;
};
