#pragma once
// The main window and its outlets, at the fixed size of its layout. Closing it quits the
// application.

#include <QMainWindow>

#include <memory>

class Background;
class ColorView;
class ImageButton;
class ImageView;
class LowerButton;
class MassSelectionButton;
class QLabel;
class QStackedWidget;
class Shield;
namespace Ui {
class Window;
}

class Window : public QMainWindow {
    Q_OBJECT

public:
    explicit Window(QWidget *parent = nullptr);
    ~Window() override;

    Background *content() const;
    ImageButton *importTabButton() const;
    ImageButton *exportTabButton() const;
    ImageButton *menuButton() const;
    // One page a tab, in the order of SlotTab.
    QStackedWidget *tabs() const;
    // The filled part of the space meter, its track and the caption under it.
    ImageView *meter() const;
    ImageView *meterTrack() const;
    QLabel *meterCaption() const;
    LowerButton *eraseButton() const;
    LowerButton *importButton() const;
    LowerButton *exportButton() const;
    // Shown on the export tab while a planned write would replace a loop.
    QWidget *warning() const;
    MassSelectionButton *selectAllButton() const;
    MassSelectionButton *deselectAllButton() const;
    Shield *shield() const;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    std::unique_ptr<Ui::Window> ui_;
};
