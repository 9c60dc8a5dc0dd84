#pragma once
// The two tabs of the main window; every device slot has a row on each. The values are
// the tabs' page numbers in the window's layout.

enum class SlotTab { Import = 0, Export = 1 };
