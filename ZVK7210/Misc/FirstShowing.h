#pragma once
// Start-up timing: with the environment variable ZVK7210_REPORT_SHOWN set, a window prints
// "shown <nanoseconds>" on standard output once it has first been painted on screen, read
// from the steady clock (CLOCK_MONOTONIC), so that a launcher can tell how long the
// process took to show it. Without the variable nothing is watched.

class QWidget;

inline constexpr char ReportShownKey[] = "ZVK7210_REPORT_SHOWN";

// Call before the window is shown.
void reportFirstShowing(QWidget *window);
