#pragma once
// The views of the About window: the backing that draws the artwork and the version line
// and closes the window on a click or a key, and the link to the maker's web site.

#include "Views/ImageView.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class ZVKDevice;

class AboutBacking : public QWidget {
    Q_OBJECT

public:
    explicit AboutBacking(QWidget *parent = nullptr);

    // The view whose image is the artwork; hidden, the backing draws its image itself.
    void setImage(ImageView *image) { image_ = image; }
    // The device whose firmware version the line names, while there is one.
    void setLoopDevice(std::function<ZVKDevice *()> device) { device_ = std::move(device); }
    // The application's version text; empty when unknown.
    static QString currentSoftware();
    // The line drawn in the bottom-right corner; empty when nothing is to be drawn.
    QString versionLine() const;
    // Where the version line's baseline starts; no value when it is not drawn.
    std::optional<QPointF> versionOrigin() const;

signals:
    void closeRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void drawImage(QPainter &painter);
    void drawVersion(QPainter &painter);
    QPointer<ImageView> image_;
    std::function<ZVKDevice *()> device_;
};

class LinkButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit LinkButton(QWidget *parent = nullptr);

signals:
    void hoverStateChanged(bool hovered);

protected:
    void paintEvent(QPaintEvent *) override {}
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
};
