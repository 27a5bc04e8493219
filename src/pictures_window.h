// The pages a pass kept where it went wrong, one after another with their
// words, in a window of their own opened from the history window.
#pragma once

#include "history_types.h"

class QWidget;

// Opens a window on the pages `pass` kept; says so where none are left.
void open_pictures_window(QWidget* parent, const history::Entry& pass);
