// The FLTK view of the sortable list: a table with a check box in front of
// every row, row colours from the model, sorting by a click on a header.
// Closing the view saves the model's state to the profile.
#pragma once

#include <FL/Fl_Table_Row.H>

#include "launcher/ui/list_ctrl.h"

namespace zvk::launcher {

class FlListView : public Fl_Table_Row {
public:
    FlListView(int x, int y, int w, int h, TListCtrl& model, Profile* profile = nullptr);
    ~FlListView() override;
    // Re-reads the model's rows and columns.
    void reload();
    int handle(int event) override;
    // Where a cell or header lies in the window.
    using Fl_Table_Row::find_cell;

protected:
    void draw() override;
    void draw_cell(TableContext context, int row, int col, int x, int y, int w, int h) override;

private:
    TListCtrl& model_;
    Profile* profile_;
};

} // namespace zvk::launcher
