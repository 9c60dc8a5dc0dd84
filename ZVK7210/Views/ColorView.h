#pragma once
// A view that fills its bounds with one colour; no colour means clear.
//
// The fill is laid over what the parent drew. A widget has no layer of its own, so a fill
// that replaced the pixels beneath would punch through the window to black instead of
// leaving the view see-through.

#include <QColor>
#include <QWidget>

#include <optional>

class ColorView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor color READ designerColor WRITE setColor)

public:
    explicit ColorView(QWidget *parent = nullptr);

    std::optional<QColor> color() const { return color_; }
    void setColor(std::optional<QColor> color);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor designerColor() const { return color_.value_or(Qt::transparent); }
    std::optional<QColor> color_;
};
