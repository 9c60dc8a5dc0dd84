// Without an audio output nothing can be heard: the play buttons say why instead.
#include "TransferTest.h"

#include "Flows/ListeningFlow.h"
#include "Progress/Progress.h"
#include "Slot/PlayButton.h"

// The row with a loop keeps its play button visible but disabled with a reason, and the empty row
// hides its own. Calling the listening flow directly gets past the disabled button, and must
// neither start a listening nor show progress.
TEST_F(TransferTest, WithoutAnAudioOutputThePlayButtonsAreOffAndSayWhy)
{
    storeLoops({{2, 1'000}});
    PlayButton &button = *importSlot(2).playButton();
    EXPECT_FALSE(button.isHidden());
    EXPECT_FALSE(button.isEnabled());
    EXPECT_EQ(button.toolTip(), QStringLiteral("Listening needs an audio output, and none is available."));
    EXPECT_TRUE(importSlot(5).playButton()->isHidden()) << "an empty row has nothing to hear";

    controller().listening()->playButtonClicked(importSlot(2));
    letFlowsFinish();
    EXPECT_FALSE(controller().listening()->current());
    EXPECT_FALSE(controller().progress()->isVisible());
}
