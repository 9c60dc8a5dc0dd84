#pragma once
// The application's colours. Every component is an exact multiple of 1/255.

#include <QColor>

QColor ZVKBrown();
QColor ZVKGray();
QColor ZVKRed();
QColor ZVKYellow();
QColor ZVKWhite();
QColor ZVKLink();
QColor ZVKLinkHover();
QColor ZVKTextHighlight();
