#pragma once
// The About window, which also serves as the start-up splash: on its first showing it
// closes itself after 1.5 s unless the user closed it first. Closing it brings the main
// window forward.

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class About;
class ZVKDevice;
class AboutBacking;
class LinkButton;
class QLabel;
namespace Ui {
class About;
}

// Frameless and see-through: only the artwork and its text are seen. Losing the key
// status closes it.
class AboutWindow : public QWidget {
    Q_OBJECT

public:
    explicit AboutWindow(QWidget *parent = nullptr);
    ~AboutWindow() override;
    Ui::About &ui() { return *ui_; }
    AboutBacking *backing() const;
    QLabel *linkLabel() const;
    LinkButton *linkButton() const;

signals:
    void resignedKey();

protected:
    void changeEvent(QEvent *event) override;

private:
    std::unique_ptr<Ui::About> ui_;
    bool wasActive_ = false;
};

class About : public QObject {
    Q_OBJECT

public:
    static constexpr double SplashSeconds = 1.5;

    // The About window of the librarian and of the loop device that device gives, while
    // there is one.
    static std::unique_ptr<About> about(std::function<ZVKDevice *()> device);
    ~About() override;

    AboutWindow *window() const { return window_.get(); }
    bool beenClosed() const { return beenClosed_; }

    void showWindow();
    void close();
    void closeIfNotPreviouslyClosed();

signals:
    // The window was closed: the main window's turn.
    void closed();

private:
    About();
    void linkClicked();
    void linkButtonHoverStateChanged(bool hovered);

    std::unique_ptr<AboutWindow> window_;
    bool beenClosed_ = false;
    bool splashScheduled_ = false;
    bool closing_ = false;
};
