#pragma once
// The one librarian of the chrome tests, and the input helpers that drive its windows.

#include "LaunchedApp.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include <gtest/gtest.h>

class ChromeTest : public ::testing::Test {
public:
    // Launched and settled on first use, then kept for every test of the program.
    static LaunchedApp &launchedApp();

    // Sends a key press or release through the application, as the window system would.
    static bool sendKey(QObject *receiver, QEvent::Type type, int key,
                        Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // Routes a left-button release at a point of the main window's content through the controller.
    static bool routeClickRelease(AppDelegate &controller, const QPoint &pointInContent);

protected:
    LaunchedApp &app = launchedApp();
    AppDelegate &controller = *app.controller;
};
