#pragma once
// The running chrome test's librarian, and the input helpers that drive its windows.

#include "LaunchedApp.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include <gtest/gtest.h>

class ChromeTest : public ::testing::Test {
public:
    // Launched and settled on the test's first use, ended with the test.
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
