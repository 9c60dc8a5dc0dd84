/*
 * Returns fixed, opaque colours by name; the dark palette in Style.cpp takes its link, highlight
 * and highlighted text colours from here.
 */
#include "Palette.h"

QColor ZVKBrown()
{
    return QColor(43, 23, 23);
}
QColor ZVKGray()
{
    return QColor(170, 162, 162);
}
QColor ZVKRed()
{
    return QColor(255, 59, 59);
}
QColor ZVKYellow()
{
    return QColor(249, 237, 101);
}
QColor ZVKWhite()
{
    return QColor(255, 255, 255);
}
QColor ZVKLink()
{
    return QColor(0, 179, 221);
}
QColor ZVKLinkHover()
{
    return QColor(173, 225, 255);
}
QColor ZVKTextHighlight()
{
    return QColor(152, 215, 254);
}
