#pragma once
// Slot: one numbered loop slot of the device, shown as one row of the import tab or of
// the export tab (each device slot has a row in both). It keeps the slot's state
// (occupancy, sizes, names, the planned write), turns it into the row's look, and talks
// to the application controller only through SlotDelegate.

#include "Slot/SlotTab.h"

#include <ZVKDevice/ZVKLoopFormat.h>

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <memory>

class PlayButton;
class QLabel;
class Slot;
class SlotButton;
class SlotField;
class SlotFieldBackground;
class SlotView;
class SlotWaveform;
class XButton;

class SlotDelegate {
public:
    virtual ~SlotDelegate() = default;
    // An import row's check box was clicked.
    virtual void checkboxStateChangedForImportSlot(Slot &slot) = 0;
    // An export row's add button was clicked.
    virtual void buttonClickedForExportSlot(Slot &slot) = 0;
    // The user started changing a name.
    virtual void nameEditingBeganForSlot(Slot &slot) = 0;
    // The planned write is about to be dropped, and has been dropped.
    virtual void exportAboutToBeRemoved(Slot &slot) = 0;
    virtual void exportRemoved(Slot &slot) = 0;
    // The slot of that number on that tab; null for 0.
    virtual Slot *slotNumber(uint8_t number, SlotTab tab) = 0;
    // Files were dropped on the row or chosen for it.
    virtual void slotReceivedDroppedURLs(Slot &slot, const QList<QUrl> &urls) = 0;
};

class Slot : public QObject {
    Q_OBJECT

public:
    static constexpr uint64_t FramesPerSecond = ZVKLoopFormat::SampleRate;

    // A new row for slot number on a tab; its view is not placed yet. The Slot owns its view.
    static std::unique_ptr<Slot> slotNumber(uint8_t number, SlotTab tab);
    ~Slot() override;

    // The slot whose name field was last put into renaming on each tab; 0 for none.
    static uint8_t currentImportSlotInEditingMode();
    static uint8_t currentExportSlotInEditingMode();

    uint8_t number() const { return number_; }
    SlotTab tab() const { return tab_; }
    bool isImport() const { return tab_ == SlotTab::Import; }

    // The device holds a loop in this slot.
    bool occupied() const { return occupied_; }
    void setOccupied(bool occupied) { occupied_ = occupied; }
    // Export tab: the planned write into this slot has been carried out.
    bool exported() const { return exported_; }
    void setExported(bool exported);
    // The loop as the loop table describes it: frames, bytes and bytes as stored.
    uint64_t samples() const { return samples_; }
    void setSamples(uint64_t samples) { samples_ = samples; }
    uint64_t bytes() const { return bytes_; }
    void setBytes(uint64_t bytes) { bytes_ = bytes; }
    uint64_t alignedBytes() const { return alignedBytes_; }
    void setAlignedBytes(uint64_t alignedBytes) { alignedBytes_ = alignedBytes; }

    // "Loop <number>".
    const QString &defaultName() const { return defaultName_; }
    void setDefaultName(const QString &name);
    // Import tab: the file name the user typed; empty when none.
    const QString &customImportName() const { return customImportName_; }
    void setCustomImportName(const QString &name);
    // Export tab: the audio file chosen for this slot; empty when no write is planned.
    const QUrl &exporting() const { return exporting_; }
    // Plans a write of that file, or clears the plan with an empty location.
    void setExporting(const QUrl &file);
    // The device can show and take loops; not while it is in its update mode, when the row
    // says "unavailable" and takes neither clicks nor drops.
    bool available() const { return available_; }
    void setAvailable(bool available);
    // Export tab: a file dropped on the row is being converted; the field says so meanwhile.
    bool converting() const { return converting_; }
    void setConverting(bool converting);
    // Export tab: the file dropped last came to nothing, for the reason text gives. It shows
    // beside the row at once, in no window of its own, and stays the row's tool tip until
    // the next drop or plan.
    void showRefusal(const QString &text);

    // The field's frame as the layout made it, and while a write is planned (making
    // room for the remove button).
    QRect originalFieldFrame() const { return originalFieldFrame_; }
    QRect shiftedFieldFrame() const { return shiftedFieldFrame_; }

    // The row's button is on.
    bool selected() const;
    void setSelected(bool selected);

    // What the name field shows; empty for an empty export row.
    QString name() const;
    // The chosen file's name without its extension.
    QString nameOfExport() const;
    // The loop's length as "m:ss", whole seconds; empty for an empty slot.
    QString lengthText() const;

    SlotView *view() const;
    QLabel *numberLabel() const;
    SlotButton *button() const;
    SlotFieldBackground *background() const;
    XButton *x() const;
    SlotField *field() const;
    QLabel *lengthLabel() const;
    // The loop's outline behind the name, when there is one to show.
    SlotWaveform *waveform() const;
    // Shown on rows with something to hear: a loop, or a planned file not yet written.
    PlayButton *playButton() const;
    bool playable() const;

    std::shared_ptr<SlotDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<SlotDelegate> delegate) { delegate_ = std::move(delegate); }

    // Background image and text colour from the state.
    void sync();
    // The button's action.
    void buttonClicked();
    // The remove button's action: drops the planned write.
    void doNotExport();
    // Rewrites the name field from the state; nothing while it is renaming.
    void resetNameField();
    void refresh();
    // Finishes a running rename.
    void endEditing();

    // The name field's rename began (first change) or ended.
    void controlTextDidBeginEditing();
    void controlTextDidEndEditing();

private:
    Slot(uint8_t number, SlotTab tab);
    void setBackgroundImage(const QString &name);
    void showLength();
    // What a screen reader says of the row's controls: the slot, its loop and the action.
    void describeControls();

    uint8_t number_ = 0;
    SlotTab tab_ = SlotTab::Import;
    bool occupied_ = false;
    bool exported_ = false;
    bool converting_ = false;
    bool available_ = true;
    uint64_t samples_ = 0;
    uint64_t bytes_ = 0;
    uint64_t alignedBytes_ = 0;
    QString defaultName_;
    QString customImportName_;
    QUrl exporting_;
    QRect originalFieldFrame_;
    QRect shiftedFieldFrame_;

    QPointer<SlotView> view_;
    QPointer<QLabel> numberLabel_;
    QPointer<SlotButton> button_;
    QPointer<SlotFieldBackground> background_;
    QPointer<XButton> x_;
    QPointer<SlotField> field_;
    QPointer<QLabel> lengthLabel_;
    QPointer<SlotWaveform> waveform_;
    QPointer<PlayButton> playButton_;
    std::weak_ptr<SlotDelegate> delegate_;
};
