#pragma once
// The transfer progress window: what is being moved, a bar, the amount moved out of the
// total with the percentage, and Cancel. Amounts are in decimal units (1 KB = 1000 B).

#include "Slot/SlotTab.h"

#include <QWidget>

#include <cstdint>
#include <memory>

class ImageView;
class LowerButton;
namespace Ui {
class Progress;
}

class Progress : public QWidget {
    Q_OBJECT

public:
    enum Unit : int32_t { Bytes = 0, Kilobytes = 1, Megabytes = 2 };

    static std::unique_ptr<Progress> progress();

    QString title() const { return windowTitle(); }
    void setTitle(const QString &title) { setWindowTitle(title); }
    QString subtitle() const;
    void setSubtitle(const QString &subtitle);
    QString footer() const;
    void setFooter(const QString &footer);

    uint64_t totalBytes() const { return totalBytes_; }
    int32_t totalUnits() const { return totalUnits_; }
    // Stores the total and picks its unit.
    void setTotalBytes(uint64_t totalBytes);
    // The last fraction given, at most 1.0.
    double percent() const { return percent_; }
    // Moves the bar and rewrites the footer.
    void setPercent(double fraction);
    // Words after the footer's amounts, naming a phase of a transfer such as "read back";
    // none until set, and none again after each opening.
    QString footerNote() const { return footerNote_; }
    void setFooterNote(const QString &note) { footerNote_ = note; }

    // The footer for a total and a fraction of it, such as "1MB of 3MB – 50%".
    static QString footerText(uint64_t totalBytes, double fraction);
    // "Importing 3 loops from the 7210..." or "Exporting 1 loop to the 7210...".
    static QString subtitleText(SlotTab tab, size_t loops);

    ~Progress() override;
    // The filled part of the bar and its track, the bar's full width.
    ImageView *bar() const;
    ImageView *total() const;
    LowerButton *cancelButton() const;

public slots:
    // Asks for the transfer to stop and closes the window at once; the transfer's own
    // completion tells how it ended.
    void cancel();

signals:
    // Cancel was pressed or the window closed by hand.
    void cancelRequested();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    Progress();
    std::unique_ptr<Ui::Progress> ui_;
    int32_t totalUnits_ = Bytes;
    double percent_ = 0.0;
    uint64_t totalBytes_ = 0;
    QString footerNote_;
};
