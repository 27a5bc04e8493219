// The window's own layout helpers, shared by the files that build it.
#pragma once

class QGridLayout;
class QWidget;

// Puts a control into a grid cell with the given padding (vertical /
// horizontal, on both sides): at the left of the cell, or filling it.
void place(QGridLayout* grid, QWidget* control, int row, int col, int pady, int padx, bool fill, int colspan = 1);

// Puts the window's own title back, once the seller has looked at the
// window, after a notice wrote into it.
void reset_title_when_seen(QWidget* window);
