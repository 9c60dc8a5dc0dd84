// Responsiveness of the librarian's main loop while it moves a full device: a timer fires
// every 5 ms on the main loop, and each firing's lateness (the gap since the last one less
// the 5 ms) is taken while the real import flow copies all 20 loops into WAV files and
// while the real export flow writes 20 dropped files back, each with the progress window
// open and the shield down, against the simulated ZVK7210 on the Qt main loop.
//
// The import reads a full device (63,504,000 frames). The export writes 20 frames fewer:
// a plan that fills the device exactly is refused, so a full-device export cannot be
// planned. The anchor is the same timer with the librarian idle and the device connected.
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.
//
//   AppResponsivenessBench [--benchmark_...]
#include "Application/AppDelegate.h"
#include "Application/Application.h"
#include "Dispatch/QtMainLoop.h"
#include "Style/Style.h"
#include "Application/Window.h"
#include "Network/UpdateSettings.h"
#include "Misc/Alert.h"
#include "Misc/ModalQuestions.h"
#include "Style/NamedFont.h"
#include "Progress/Progress.h"

#include <ZVKDevice/ZVKDispatch.h>
#include <ZVKDevice/ZVKLoopFormat.h>
#include <ZVKDevice/ZVKSimulatedLoopDevice.h>
#include <ZVKDevice/ZVKSimulatedPlatform.h>
#include <ZVKDevice/ZVKWave.h>

#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int TickMilliseconds = 5;
constexpr double P99BoundMilliseconds = 16.0;
constexpr double WorstBoundMilliseconds = 50.0;
constexpr uint8_t SlotCount = ZVKLoopFormat::SlotCount;
constexpr uint32_t FramesPerLoop = ZVKLoopFormat::CapacityFrames / SlotCount;
constexpr int FlowTimeoutMilliseconds = 600'000;
constexpr int IdleMilliseconds = 3'000;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "AppResponsivenessBench: %s\n", what);
    std::exit(1);
}

// Runs the main loop until done() holds; false after the time-out.
bool runUntil(const std::function<bool()> &done, int timeoutMilliseconds = FlowTimeoutMilliseconds)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > timeoutMilliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

void runFor(int milliseconds)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
}

// The lateness of every 5 ms tick of a timer on the main loop while it is recording.
class TickProbe {
public:
    TickProbe()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(TickMilliseconds);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const Clock::time_point now = Clock::now();
            if (recording_ && last_ != Clock::time_point())
                lateness_.push_back(
                    std::max(0.0, std::chrono::duration<double, std::milli>(now - last_).count() - TickMilliseconds));
            last_ = now;
        });
        timer_.start();
    }
    void record()
    {
        lateness_.clear();
        last_ = Clock::time_point();
        recording_ = true;
    }
    // The lateness of the ticks since record(), in milliseconds, in ascending order.
    std::vector<double> stop()
    {
        recording_ = false;
        std::sort(lateness_.begin(), lateness_.end());
        return lateness_;
    }

private:
    QTimer timer_;
    bool recording_ = false;
    Clock::time_point last_;
    std::vector<double> lateness_;
};

// Answers "Yes" to the overwrite question, in the alert's place; any other alert would
// mean the flow failed. The import's folder chooser names the given folder.
class Answerer final : public ModalQuestions::Answerer {
public:
    explicit Answerer(QString importFolder) : importFolder_(std::move(importFolder))
    {
        ModalQuestions::setAnswerer(this);
    }
    ~Answerer() override { ModalQuestions::setAnswerer(nullptr); }
    int answer(Alert &alert) override
    {
        if (alert.orderedButtons().size() < 3 || !alert.text().startsWith(QLatin1String("Overwriting")))
            unexpected_ = alert.text();
        return 0;
    }
    QString choose(const ModalQuestions::Chooser &chooser) override
    {
        return chooser.purpose == ModalQuestions::Chooser::Purpose::ImportFolder ? importFolder_ : QString();
    }
    const QString &unexpected() const { return unexpected_; }

private:
    QString importFolder_;
    QString unexpected_;
};

// The librarian as main() builds it, on a simulated bus holding a full device.
struct Librarian {
    Librarian()
    {
        QSettings().setValue(UpdateSettings::FirmwareHostKey, QString()); // no firmware check on connection
        QDir(scratch.path()).mkpath(QStringLiteral("imports"));
        for (uint8_t slot = 1; slot <= SlotCount; ++slot)
            device->setLoop(
                slot, ZVKSimulatedLoop::withAudio(ZVKSimulatedLoopDevice::generateAudio(FramesPerLoop, 0.0, slot)));
        ZVKSetPlatform(platform);
        device->plugIn(platform);
        static_cast<Application *>(qApp)->setDelegate(controller.get());
        if (!controller->applicationDidFinishLaunching())
            fail("the launch did not finish");
        Slot *last = controller->slotNumber(SlotCount, SlotTab::Import);
        if (!runUntil([last] { return last && last->occupied(); }, 30'000))
            fail("the device's loops never reached the rows");
    }

    fs::path folder(const QString &name) const { return fs::path(scratch.filePath(name).toStdString()); }
    bool progressShown() const { return controller->progress() && controller->progress()->isVisible(); }

    QTemporaryDir scratch{QDir::tempPath() + "/zvk-responsiveness-XXXXXX"};
    std::shared_ptr<ZVKSimulatedPlatform> platform = std::make_shared<ZVKSimulatedPlatform>();
    std::shared_ptr<ZVKSimulatedLoopDevice> device = std::make_shared<ZVKSimulatedLoopDevice>();
    std::unique_ptr<Window> window = std::make_unique<Window>();
    std::shared_ptr<AppDelegate> controller = std::make_shared<AppDelegate>(window.get());
};

// Made at the first benchmark and gone before the application object.
std::unique_ptr<Librarian> launched;

Librarian &librarian()
{
    if (!launched)
        launched = std::make_unique<Librarian>();
    return *launched;
}

// One flow from its button to the end of its job, with the probe recording throughout.
std::vector<double> measureFlow(Librarian &app, const std::function<void()> &press, const std::function<bool()> &ended)
{
    TickProbe probe;
    Answerer answerer(app.scratch.filePath(QStringLiteral("imports")));
    probe.record();
    press();
    if (!runUntil([&] { return app.progressShown(); }) || !runUntil([&] { return !app.progressShown() && ended(); }))
        fail("the flow did not end");
    std::vector<double> lateness = probe.stop();
    if (!answerer.unexpected().isEmpty())
        fail(qPrintable(QStringLiteral("unexpected alert: ") + answerer.unexpected()));
    return lateness;
}

void reportLateness(benchmark::State &state, const std::vector<double> &lateness)
{
    if (lateness.empty()) {
        state.SkipWithError("no ticks");
        return;
    }
    const size_t p99 = static_cast<size_t>(std::ceil(0.99 * static_cast<double>(lateness.size()))) - 1;
    state.counters["p99_ms"] = lateness[p99];
    state.counters["max_ms"] = lateness.back();
    state.counters["ticks"] = static_cast<double>(lateness.size());
}

// The anchor: the same timer on the same main loop with the device connected and idle.
void BM_Idle(benchmark::State &state)
{
    librarian();
    for (auto _ : state) {
        TickProbe probe;
        probe.record();
        runFor(IdleMilliseconds);
        state.SetIterationTime(IdleMilliseconds / 1000.0);
        reportLateness(state, probe.stop());
    }
}

void BM_ImportFlow(benchmark::State &state)
{
    Librarian &app = librarian();
    for (auto _ : state) {
        const fs::path imports = app.folder(QStringLiteral("imports"));
        fs::remove_all(imports);
        fs::create_directories(imports);
        const Clock::time_point started = Clock::now();
        const std::vector<double> lateness = measureFlow(
            app,
            [&] {
                app.controller->selectAll();
                app.controller->importButtonClicked();
            },
            [&] { return app.controller->selectedImportSlots().empty(); });
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
        const auto files = std::distance(fs::directory_iterator(imports), fs::directory_iterator());
        if (files != SlotCount)
            state.SkipWithError("not every loop became a file");
        reportLateness(state, lateness);
    }
}

void BM_ExportFlow(benchmark::State &state)
{
    Librarian &app = librarian();
    const fs::path sources = app.folder(QStringLiteral("sources"));
    fs::create_directories(sources);
    const uint32_t frames = FramesPerLoop - 1;
    const std::vector<uint8_t> audio = ZVKSimulatedLoopDevice::generateAudio(frames, 440.0, 7);
    std::array<uint8_t, ZVKWave::HeaderSize> header{};
    ZVKWave::writeWaveHeader(header, audio.size());
    for (uint8_t slot = 1; slot <= SlotCount; ++slot) {
        std::ofstream file(sources / ("take" + std::to_string(slot) + ".wav"), std::ios::binary);
        file.write(reinterpret_cast<const char *>(header.data()), header.size());
        file.write(reinterpret_cast<const char *>(audio.data()), static_cast<std::streamsize>(audio.size()));
    }
    for (auto _ : state) {
        for (uint8_t slot = 1; slot <= SlotCount; ++slot) {
            const QString file = QString::fromStdString((sources / ("take" + std::to_string(slot) + ".wav")).string());
            app.controller->slotReceivedDroppedURLs(*app.controller->slotNumber(slot, SlotTab::Export),
                                                    {QUrl::fromLocalFile(file)});
        }
        if (!runUntil([&] { return app.controller->selectedExportSlots().size() == SlotCount; }))
            fail("the dropped files were not all planned");
        const Clock::time_point started = Clock::now();
        const std::vector<double> lateness = measureFlow(
            app, [&] { app.controller->exportButtonClicked(); },
            [&] { return app.controller->selectedExportSlots().empty(); });
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
        for (uint8_t slot = 1; slot <= SlotCount; ++slot) {
            const auto stored = app.device->loop(slot);
            if (!stored || stored->samples != frames)
                state.SkipWithError("not every file reached its slot");
        }
        reportLateness(state, lateness);
    }
}

BENCHMARK(BM_Idle)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportFlow)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportFlow)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

class LatenessReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            if (!run.error_occurred && run.counters.contains("p99_ms"))
                lines_.push_back({run.run_name.function_name, run.counters.at("p99_ms"), run.counters.at("max_ms")});
        ConsoleReporter::ReportRuns(runs);
    }
    void printSummary() const
    {
        std::printf("\n");
        for (const Line &line : lines_) {
            if (line.name == "BM_Idle") {
                std::printf("%s: main-loop lateness of a 5 ms timer: p99 %.2f ms, max %.2f ms\n", line.name.c_str(),
                            line.p99, line.worst);
                continue;
            }
            const bool ok = line.p99 <= P99BoundMilliseconds && line.worst <= WorstBoundMilliseconds;
            std::printf(
                "%s: main-loop lateness of a 5 ms timer: p99 %.2f ms (bound %.0f), max %.2f ms (bound %.0f) %s\n",
                line.name.c_str(), line.p99, P99BoundMilliseconds, line.worst, WorstBoundMilliseconds,
                ok ? "ok" : "OVER");
        }
    }

private:
    struct Line {
        std::string name;
        double p99;
        double worst;
    };
    std::vector<Line> lines_;
};

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Settings, data and cache in a folder of the run's own.
    QTemporaryDir home(QDir::tempPath() + "/zvk-responsiveness-home-XXXXXX");
    for (const char *variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
        const QString folder = home.filePath(QString::fromLatin1(variable));
        QDir().mkpath(folder);
        qputenv(variable, QFile::encodeName(folder));
    }
    QCoreApplication::setOrganizationName(QStringLiteral("ZVK"));
    QCoreApplication::setApplicationName(QStringLiteral("ZVK7210 responsiveness bench"));
    Application app(argc, argv);
    ZVKSetMainLoop(std::make_shared<QtMainLoop>());
    registerBundledFonts();
    applyStyle(app);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    LatenessReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printSummary();
    launched.reset();
    benchmark::Shutdown();
    return 0;
}
