// The FLTK widget of the drawn progress control: draws what the painter
// lists for the control's state. Windows holding it are double-buffered, so
// nothing flickers.
#pragma once

#include <FL/Fl_Widget.H>

#include "launcher/ui/progress_ctrl.h"

namespace zvk::launcher {

class FlProgressCtrl : public Fl_Widget {
public:
    FlProgressCtrl(int x, int y, int w, int h, ProgressCtrlX& model);
    void draw() override;
    // The text font (the window font of the progress window: bold, 16 px).
    Fl_Font textFont = FL_HELVETICA_BOLD;
    int textSize = 16;

private:
    void drawTiles(const Pattern& pattern, const Rect& rect);

    ProgressCtrlX& model_;
};

// A colour of the original platform as FLTK's colour.
Fl_Color flColour(ColorRef colour);

} // namespace zvk::launcher
