#pragma once
// A view that draws one named image scaled into its bounds; a missing image draws nothing.

#include <QString>
#include <QWidget>

class ImageView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString imageName READ imageName WRITE setImageName)

public:
    explicit ImageView(QWidget *parent = nullptr);

    QString imageName() const { return imageName_; }
    void setImageName(const QString &name);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString imageName_;
};
