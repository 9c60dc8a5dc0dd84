// Replies of the VEXO driver against the simulated device behind a pseudo-terminal, in
// each of the ways a reply can reach the port: whole, in a USB-serial bridge's 62-byte
// pieces 16 ms apart, and byte by byte.
//
// BM_Read256Units reads 256 one-byte units of memory (a 258-byte reply, the largest that
// an operation asks for); BM_LongestReply has the device answer 3000 bytes in bridge pieces
// and counts how many of them the driver hands on as one reply (at most 2048 by design).
// Each reply ends only after the line has been quiet for the driver's 50 ms gap, which
// every figure includes.
//
//   SerialTransferBench [--benchmark_filter=...]
#include <ZVKDevice/ZVKSimulatedPlatform.h>
#include <ZVKDevice/ZVKSimulatedSerialDevice.h>
#include <ZVKDevice/ZVKUARTDevice.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {
using Delivery = ZVKSimulatedSerialDevice::Delivery;

// The driver with its port open on a simulated VEXO that delivers in the given way.
struct Rig {
    explicit Rig(Delivery delivery)
    {
        ZVKSetPlatform(bus);
        model->setDelivery(delivery);
        bus->attach(model);
        device->plugged(*bus->subscribe(ZVKNotice::Publish, {true, 0x0403, 0x6015}, [](ZVKServiceIterator &) {}));
    }

    std::shared_ptr<ZVKSimulatedPlatform> bus = std::make_shared<ZVKSimulatedPlatform>();
    std::shared_ptr<ZVKSimulatedSerialDevice> model = std::make_shared<ZVKSimulatedSerialDevice>();
    std::unique_ptr<ZVKUARTDevice> device = ZVKUARTDevice::device();
};

void BM_Read256Units(benchmark::State &state)
{
    Rig rig(static_cast<Delivery>(state.range(0)));
    if (rig.device->file() < 0) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    for (auto _ : state) {
        const auto data = rig.device->read(256, 0, 0x1000);
        if (!data || data->size() != 256) {
            state.SkipWithError("the read did not bring 256 units");
            return;
        }
    }
}
BENCHMARK(BM_Read256Units)
    ->ArgName("delivery")
    ->Arg(int(Delivery::Whole))
    ->Arg(int(Delivery::Bridge))
    ->Arg(int(Delivery::Trickle))
    ->Iterations(20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_LongestReply(benchmark::State &state)
{
    Rig rig(Delivery::Bridge);
    if (rig.device->file() < 0) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    constexpr uint8_t Recover = 129;
    rig.model->setReply(Recover, std::vector<uint8_t>(3000, 0x00));
    size_t longest = 0;
    for (auto _ : state) {
        if (rig.device->sendCommand(ZVKUARTCommand::recover()) != 8) {
            state.SkipWithError("the command did not go");
            return;
        }
        const auto reply = rig.device->getResponse();
        longest = reply ? reply->size() : 0;
        state.PauseTiming();
        // The rest of the 3000 bytes, so that the next command starts on a quiet line.
        while (rig.device->getResponse()) {}
        state.ResumeTiming();
    }
    state.counters["bytes"] = double(longest);
}
BENCHMARK(BM_LongestReply)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
