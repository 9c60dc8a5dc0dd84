#pragma once
// What the program says to the person at the terminal: notes and details on standard
// error as --quiet and --verbose allow, the progress bar of long work (only when standard
// error is a terminal), and yes-or-no questions (only when both ends are a terminal).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

// The text broken between words into lines of at most width columns (a longer word keeps a
// line of its own).
std::string wrapped(const std::string &text, size_t width);

class Terminal {
public:
    enum class Level { Quiet, Normal, Verbose };

    explicit Terminal(Level level);

    // "zvk7210-cli: <line>" on standard error, whatever the level.
    void fail(const std::string &line);
    // A line on standard error unless quiet.
    void note(const std::string &line);
    // A line on standard error when verbose. Written at once, from any thread.
    void detail(const std::string &line);
    // A line on standard error unless quiet, written without waiting for another writer:
    // for the stop request, whose watcher must not queue behind a line that is stuck.
    void noteAtOnce(const std::string &line);
    bool verbose() const { return level_ == Level::Verbose; }
    bool quiet() const { return level_ == Level::Quiet; }

    // True for yes. Without a terminal to ask on, false, and why goes to refusal.
    bool confirm(const std::string &question, std::string &refusal);

    // Progress of work measured in bytes; drawn only on a terminal, and never when quiet.
    void beginProgress(uint64_t total);
    void showProgress(uint64_t done);
    void endProgress();

    // One line of the bar, at most width columns: bar, percent, bytes, rate, time left.
    static std::string progressLine(uint64_t done, uint64_t total, double seconds, int width);

private:
    void writeLine(const std::string &line);
    void clearBar();

    Level level_;
    bool drawBar_ = false;
    std::mutex mutex_; // one writer at a time on standard error
    uint64_t total_ = 0;
    bool barShown_ = false;
    std::chrono::steady_clock::time_point started_;
};
