/*
 * Writes messages, a progress bar and questions to standard error and reads the answers from
 * standard input. Ordinary lines and the bar share one mutex, and whoever writes a line first
 * wipes the bar, which the next progress report draws again. The stop notice goes round the mutex
 * and the stdio buffer. Waiting for an answer also watches the interrupt descriptor, so a stop
 * request ends a question.
 */
#include "Terminal.h"

#include "Interrupt.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr int LongestLine = 80;

// Units are powers of 1,000, not 1,024: 1,234,567 bytes read "1.2 MB".
std::string bytesText(double bytes)
{
    char text[32];
    if (bytes >= 1e9)
        std::snprintf(text, sizeof text, "%.2f GB", bytes / 1e9);
    else if (bytes >= 1e6)
        std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    else if (bytes >= 1e3)
        std::snprintf(text, sizeof text, "%.0f kB", bytes / 1e3);
    else
        std::snprintf(text, sizeof text, "%.0f B", bytes);
    return text;
}

std::string durationText(double seconds)
{
    // Adding a half rounds to the nearest second: 89.6 becomes 90 and reads "1:30".
    const auto whole = static_cast<int64_t>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%" PRId64 ":%02" PRId64, whole / 60, whole % 60);
    return text;
}

int terminalWidth()
{
    winsize size{};
    // Asks about standard error, where the bar is drawn. A failed call or a reported width of 0
    // falls back to the longest line.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return std::min<int>(size.ws_col, LongestLine);
    return LongestLine;
}

// A line typed on standard input, or nothing when it ended or a stop was requested.
bool readAnswer(std::string &answer)
{
    answer.clear();
    while (true) {
        // Waits without a time limit on both the keyboard and the stop request.
        pollfd ends[2] = {{STDIN_FILENO, POLLIN, 0}, {Interrupt::descriptor(), POLLIN, 0}};
        if (::poll(ends, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // Checked before the input, so a stop wins even when a line has already been typed.
        if (ends[1].revents)
            return false;
        char c = 0;
        // One byte at a time, straight from the descriptor: nothing beyond the newline is
        // consumed, and no stdio buffer hides input from poll.
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        // Input that ends before a newline is no answer, even if some characters came.
        if (got <= 0)
            return false;
        if (c == '\n')
            return true;
        answer += c;
    }
}

} // namespace

std::string wrapped(const std::string &text, size_t width)
{
    std::string lines, line;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(start, end - start);
        // The 1 is the space before the word. At width 5, "aa bb cc" becomes "aa bb" and "cc": 2 +
        // 1 + 2 fits, 5 + 1 + 2 does not. An empty line takes its word whatever the length.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        start = end + 1;
    }
    return lines + line;
}

Terminal::Terminal(Level level) : level_(level), drawBar_(level != Level::Quiet && ::isatty(STDERR_FILENO)) {}

void Terminal::writeLine(const std::string &line)
{
    std::lock_guard guard(mutex_);
    // Wiped under the same lock as the write, so that the line does not land on the end of a bar.
    clearBar();
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

void Terminal::fail(const std::string &line)
{
    writeLine("zvk7210-cli: " + line);
}

void Terminal::note(const std::string &line)
{
    if (!quiet())
        writeLine(line);
}

void Terminal::detail(const std::string &line)
{
    if (verbose())
        writeLine(line);
}

void Terminal::noteAtOnce(const std::string &line)
{
    if (quiet())
        return;
    // The leading newline steps off a bar that may be showing, since clearBar would need the
    // mutex.
    const std::string text = "\n" + line + "\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
}

bool Terminal::confirm(const std::string &question, std::string &refusal)
{
    if (!::isatty(STDIN_FILENO) || !::isatty(STDERR_FILENO)) {
        refusal = "no terminal to ask on: add --yes to go ahead";
        return false;
    }
    {
        // The lock covers the prompt alone and is released before the wait, so other threads can
        // still write while the question stands.
        std::lock_guard guard(mutex_);
        clearBar();
        std::fprintf(stderr, "%s ", wrapped(question + " [y/N]", LongestLine - 1).c_str());
        std::fflush(stderr);
    }
    std::string answer;
    if (!readAnswer(answer)) {
        std::fprintf(stderr, "\n");
        refusal = "not confirmed";
        return false;
    }
    // Anything else, an empty line included, means no.
    if (answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes")
        return true;
    refusal = "not confirmed";
    return false;
}

// Call before showProgress: the rate is measured from this moment, and a total of 0 draws no bar.
void Terminal::beginProgress(uint64_t total)
{
    std::lock_guard guard(mutex_);
    total_ = total;
    started_ = std::chrono::steady_clock::now();
}

void Terminal::showProgress(uint64_t done)
{
    std::lock_guard guard(mutex_);
    if (!drawBar_ || total_ == 0)
        return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    // The carriage return draws over the previous bar, and one column is left free so that the
    // cursor does not wrap to the next line.
    std::fprintf(stderr, "\r%s", progressLine(done, total_, seconds, terminalWidth() - 1).c_str());
    std::fflush(stderr);
    barShown_ = true;
}

void Terminal::endProgress()
{
    std::lock_guard guard(mutex_);
    clearBar();
}

// The caller must hold mutex_.
void Terminal::clearBar()
{
    if (!barShown_)
        return;
    std::fprintf(stderr, "\r\033[K");
    barShown_ = false;
}

std::string Terminal::progressLine(uint64_t done, uint64_t total, double seconds, int width)
{
    // A total of 0 counts as complete, and done beyond total stays at 100%. With 25 of 100 MB
    // after 10 seconds the line shows 25%, 2.5 MB/s and, for the remaining 75 MB, "0:30 left".
    const double fraction = total ? std::min(1.0, double(done) / double(total)) : 1.0;
    const double rate = seconds > 0 ? double(done) / seconds : 0;
    std::string figures = " " + std::to_string(static_cast<int>(fraction * 100)) + "%  " + bytesText(double(done))
                          + " of " + bytesText(double(total));
    if (rate > 0) {
        figures += "  " + bytesText(rate) + "/s";
        figures += "  " + durationText(double(total - std::min(done, total)) / rate) + " left";
    }
    // The bar takes what the figures and its two brackets leave. On a narrow terminal that is 0,
    // and the cut at the end keeps the line within width.
    const int barWidth = std::max(0, width - static_cast<int>(figures.size()) - 2);
    const int filled = static_cast<int>(fraction * barWidth);
    std::string line = "[" + std::string(filled, '#') + std::string(barWidth - filled, ' ') + "]" + figures;
    return line.substr(0, static_cast<size_t>(std::max(0, width)));
}
