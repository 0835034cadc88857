/*
 * Shows a TListCtrl model as an FLTK row table and passes clicks back to it. The constructor
 * restores the model's state from the profile, then reload() sizes rows and columns from the
 * model. The destructor copies the current column widths into the model before saving, so widths
 * the user dragged persist. handle() turns header clicks into model sorting and clicks on the
 * check area into check toggles. draw_cell() paints everything from the model, and draw()
 * continues the row stripes below the last row.
 */
#include "launcher/ui/fltk_list.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>

#include <algorithm>

#include "launcher/ui/fltk_progress.h"

namespace zvk::launcher {

namespace {
constexpr int kCheckWidth = 20;
}

FlListView::FlListView(int x, int y, int w, int h, TListCtrl& model, Profile* profile)
    : Fl_Table_Row(x, y, w, h), model_(model), profile_(profile)
{
    col_header(1);
    col_resize(1);
    row_height_all(20);
    end();
    // Restoring before reload() lets the widths held by the restored model be applied to the
    // columns.
    if (profile_)
        model_.restoreState(*profile_);
    reload();
}

FlListView::~FlListView()
{
    if (profile_) {
        // While the view is open the widths live in the widget, so they are copied into the model
        // first for saveState() to store them.
        for (int c = 0; c < cols(); ++c)
            model_.setColumnWidth(c, col_width(c));
        model_.saveState(*profile_);
    }
}

void FlListView::reload()
{
    const auto& columns = model_.columns();
    cols(static_cast<int>(columns.size()));
    rows(model_.itemCount());
    for (std::size_t c = 0; c < columns.size(); ++c)
        col_width(static_cast<int>(c), columns[c].width > 0 ? columns[c].width : 100);
    redraw();
}

int FlListView::handle(int event)
{
    if (event == FL_PUSH && Fl::event_button() == FL_LEFT_MOUSE) {
        const int x = Fl::event_x(), y = Fl::event_y();
        int row = 0, col = 0;
        ResizeFlag flag;
        // Requiring RESIZE_NONE leaves a press on a header border to Fl_Table_Row's column
        // resizing.
        const TableContext context = cursor2rowcol(row, col, flag);
        if (context == CONTEXT_COL_HEADER && flag == RESIZE_NONE) {
            model_.headerClick(col);
            redraw();
            return 1;
        }
        if (context == CONTEXT_CELL && col == 0) {
            int cx = 0, cy = 0, cw = 0, ch = 0;
            find_cell(CONTEXT_CELL, row, col, cx, cy, cw, ch);
            // Only the leftmost kCheckWidth (20) pixels of a column-0 cell toggle the check. With
            // cx = 0, x = 19 toggles and x = 20 falls through to row selection.
            if (x < cx + kCheckWidth && y >= cy) {
                model_.setCheck(row, !model_.getCheck(row));
                redraw();
                return 1;
            }
        }
    }
    return Fl_Table_Row::handle(event);
}

void FlListView::draw()
{
    Fl_Table_Row::draw();
    // Below the last row the stripes go on to the bottom of the page, in
    // the colours rows of those numbers would have.
    const int rowHeight = rows() > 0 && row_height(0) > 0 ? row_height(0) : 20;
    int top = tiy;
    if (rows() > 0) {
        int x = 0, y = 0, w = 0, h = 0;
        // If the last row's box cannot be found, no extra stripes are drawn.
        if (find_cell(CONTEXT_TABLE, rows() - 1, 0, x, y, w, h) != 0)
            return;
        top = y + h;
    }
    const int bottom = tiy + tih;
    if (top >= bottom)
        return;
    fl_push_clip(tix, tiy, tiw, tih);
    // Drawing starts at most one row above the visible area. The row number continues from rows()
    // by the row heights skipped, which keeps the stripe parity: with rows() = 5, top = 100, tiy =
    // 200 and a height of 20, y = 180 and row = 5 + 80/20 = 9, which is odd.
    int y = std::max(top, tiy - rowHeight);
    for (int row = rows() + (y - top) / rowHeight; y < bottom; ++row, y += rowHeight) {
        fl_color(flColour(row % 2 == 0 ? model_.evenColour : model_.oddColour));
        fl_rectf(tix, y, tiw, rowHeight);
    }
    fl_pop_clip();
}

void FlListView::draw_cell(TableContext context, int row, int col, int x, int y, int w, int h)
{
    switch (context) {
    case CONTEXT_COL_HEADER: {
        fl_push_clip(x, y, w, h);
        fl_draw_box(FL_THIN_UP_BOX, x, y, w, h, FL_BACKGROUND_COLOR);
        fl_color(FL_BLACK);
        const auto& columns = model_.columns();
        if (col < static_cast<int>(columns.size()))
            fl_draw(columns[col].heading.c_str(), x + 4, y, w - 8, h, FL_ALIGN_LEFT);
        // Only the last sorted column gets an arrow, and its direction follows model_.sign(col).
        if (col == model_.lastSorted())
            fl_draw(model_.sign(col) ? "@-22<" : "@-22>", x + w - 16, y, 14, h, FL_ALIGN_CENTER);
        fl_pop_clip();
        return;
    }
    case CONTEXT_CELL: {
        fl_push_clip(x, y, w, h);
        fl_color(flColour(model_.rowColour(row)));
        fl_rectf(x, y, w, h);
        int textX = x + 4;
        if (col == 0) {
            // The 14-pixel box is centred vertically, so in a 20-pixel row it starts at y + 3.
            fl_draw_box(FL_DOWN_BOX, x + 3, y + (h - 14) / 2, 14, 14, FL_WHITE);
            if (model_.getCheck(row)) {
                fl_color(FL_BLACK);
                fl_draw("@-2square", x + 3, y + (h - 14) / 2, 14, 14, FL_ALIGN_CENTER);
            }
            // Text in column 0 begins to the right of the check area.
            textX = x + kCheckWidth + 2;
        }
        fl_color(FL_BLACK);
        fl_font(FL_HELVETICA, FL_NORMAL_SIZE);
        fl_draw(model_.itemText(row, col).c_str(), textX, y, x + w - textX - 2, h, FL_ALIGN_LEFT);
        fl_pop_clip();
        return;
    }
    default:
        return;
    }
}

} // namespace zvk::launcher
