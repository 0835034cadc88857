// The launcher's FLTK windows on a real (virtual) display: the drawn
// progress control's pixels against the painter's colours, the progress
// window, the login dialog and the list view.
#include <gtest/gtest.h>

#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>

#include <cstdlib>

#include "launcher/ui/fltk_list.h"
#include "launcher/ui/fltk_progress.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/progress_bar.h"
#include "platform/ui.h"
#include "fltk_support.h"

namespace zvk::launcher {
namespace {

// The colour the painter gives pixel (x, y): the last fill or tile over it.
ColorRef painted(const std::vector<DrawOp>& ops, int x, int y)
{
    // Starts at a value no read pixel can hold, since readPixels keeps the top byte zero, so any
    // pixel that no op covers counts as wrong.
    ColorRef colour = 0xFFFFFFFF;
    for (const auto& op : ops)
        if (op.kind != DrawOp::Text && x >= op.rect.left && x < op.rect.right && y >= op.rect.top && y < op.rect.bottom)
            colour = op.kind == DrawOp::Fill ? op.colour : op.pattern->at(x, y);
    return colour;
}

TEST(FltkProgress, DrawsThePaintersColoursPixelForPixel)
{
    // A 3 by 2 pattern of six distinct colours, used only by the first case, where a tile drawn at
    // the wrong phase would show.
    const auto checker = std::make_shared<Pattern>(Pattern{
        3, 2, {rgb(255, 0, 0), rgb(0, 255, 0), rgb(0, 0, 255), rgb(9, 9, 9), rgb(90, 90, 90), rgb(200, 200, 200)}});
    struct Case {
        unsigned style;
        int pos;
        std::vector<ColorRef> gradient;
        std::shared_ptr<const Pattern> pattern = nullptr;
    } cases[] = {
        {PBS_REVERSE, 45, {rgb(0, 0, 0), rgb(1, 1, 1)}, checker},
        {0, 60, {rgb(0, 100, 0), rgb(0, 255, 0)}},
        {PBS_REVERSE | PBS_GRADIENT_FILLED, 35, {rgb(200, 0, 0), rgb(0, 0, 200), rgb(0, 200, 0)}},
        {PBS_VERTICAL, 80, {rgb(10, 20, 30), rgb(250, 240, 230)}},
        {0, 100, {rgb(0, 0, 0), rgb(255, 255, 255)}},
        {PBS_SNAKE, 30, {rgb(0, 0, 255), rgb(255, 0, 0)}},
    };
    const int W = 240, H = 30;
    for (const auto& c : cases) {
        ProgressCtrlX model;
        model.setStyle(c.style);
        model.setGradientColors(c.gradient);
        model.setBkColor(rgb(240, 240, 240));
        model.setBorders({2, 3, 4, 1});
        model.setPattern(c.pattern);
        model.setPos(c.pos);

        // The widget draws the model's state in a real window; the same state goes through
        // paintProgress below, and the two must agree pixel for pixel.
        Fl_Double_Window window(W, H);
        FlProgressCtrl widget(0, 0, W, H, model);
        window.end();
        window.show();
        zvktest::settle(window);
        const auto pixels = zvktest::readPixels(window, 0, 0, W, H);
        window.remove(widget);
        window.hide();

        const auto ops = paintProgress(model.state(), W, H);
        // `wrong` counts every mismatch, but only the first five are reported. `bar` counts pixels
        // the painter gives anything but the background, so a case that draws nothing fails too.
        int wrong = 0, bar = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const ColorRef expected = painted(ops, x, y);
                bar += expected != rgb(240, 240, 240);
                if (pixels[y * W + x] != expected && wrong++ < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << pixels[y * W + x]
                                  << " where the painter gives " << expected;
            }
        EXPECT_EQ(wrong, 0) << "style " << std::hex << c.style;
        EXPECT_GT(bar, 0) << "style " << std::hex << c.style;
    }
}

TEST(FltkProgress, ProgressWindowShowsCaptionStatusAndBars)
{
    unsetenv("ZVK_UI");
    auto ui = makeLauncherUi();
    // Constructing the progress bar shows its window, which the test takes as the first window
    // FLTK lists.
    ProgressBar progress(*ui);
    Fl_Window* window = Fl::first_window();
    ASSERT_NE(window, nullptr);
    EXPECT_STREQ(window->label(), "Ждите обновления ПО...");
    progress.setStatus("Копирование a.exe");
    // A range of 0 to 4 with position 4 makes the overall bar full.
    progress.bottom.setRange(0, 4);
    progress.bottom.setPos(4);
    zvktest::settle(*window);
    EXPECT_NE(zvktest::findByLabel(window, "Копирование a.exe"), nullptr);
    // The overall bar is full: its left edge shows the gradient's first colour.
    const Rect place{ProgressBar::kBottomPlace.left * 2, ProgressBar::kBottomPlace.top * 2,
                     ProgressBar::kBottomPlace.right * 2, ProgressBar::kBottomPlace.bottom * 2};
    // Reads a single pixel at the left edge of the doubled place rectangle, 4 below its top.
    const auto pixels = zvktest::readPixels(*window, place.left, place.top + 4, 1, 1);
    EXPECT_EQ(pixels[0], ColorRef{0x006400});
}

TEST(FltkLogin, AnsweredThroughItsFieldsAndButtons)
{
    unsetenv("ZVK_UI");
    auto ui = makeLauncherUi();
    struct Case {
        const char* press;
        bool ok;
    } cases[] = {{"&Ввод", true}, {"&Отмена", false}};
    for (const auto& c : cases) {
        std::string caption;
        // Runs in the login dialog's modal loop. It checks that the server field shows the given
        // value, changes server and password, then presses the case's button.
        zvktest::WhenShown answer([&](Fl_Window* w) {
            caption = w->label();
            auto* server = static_cast<Fl_Input*>(zvktest::findByLabel(w, "Сервер:"));
            auto* password = static_cast<Fl_Input*>(zvktest::findByLabel(w, "&Пароль:"));
            ASSERT_NE(server, nullptr);
            ASSERT_NE(password, nullptr);
            EXPECT_STREQ(server->value(), "srv");
            server->value("other");
            password->value("новый");
            zvktest::findByLabel(w, c.press)->do_callback();
        });
        LoginValues values{"srv", "usr", "pw"};
        EXPECT_EQ(ui->loginDialog(values), c.ok);
        EXPECT_EQ(caption, kLoginCaption);
        // With the first case's button, the edited server and password come back and the user name
        // is kept; with the other button all three keep their old values.
        EXPECT_EQ(values, (c.ok ? LoginValues{"other", "usr", "новый"} : LoginValues{"srv", "usr", "pw"}));
    }
}

TEST(FltkLogin, AboutButtonOpensTheAboutBoxOverTheDialog)
{
    unsetenv("ZVK_UI");
    auto ui = makeLauncherUi();
    std::string aboutCaption, aboutText;
    std::unique_ptr<zvktest::WhenShown> about;
    zvktest::WhenShown login([&](Fl_Window* w) {
        // The about box's watcher is armed before "?" is pressed, so it is already polling when
        // the box comes up. It reads the caption, checks that the text is a label, and closes the
        // box through its callback.
        about = std::make_unique<zvktest::WhenShown>([&](Fl_Window* box) {
            aboutCaption = box->label();
            aboutText = zvktest::findByLabel(box, kAboutText) ? kAboutText : "";
            box->do_callback();
        });
        zvktest::findByLabel(w, "?")->do_callback();
        zvktest::findByLabel(w, "&Отмена")->do_callback();
    });
    LoginValues values;
    EXPECT_FALSE(ui->loginDialog(values));
    EXPECT_EQ(aboutCaption, kAboutCaption);
    EXPECT_EQ(aboutText, kAboutText);
    EXPECT_FALSE(ui->shiftPressed());
}

TEST(FltkList, RowsDrawInTheirColoursAndHeaderClicksSort)
{
    TListCtrl model;
    model.insertColumn(0, "Программа", 0, 150);
    // The size column is marked kNumber; the sizes come out as 3, 2 and 1 for b, a and c.
    model.insertColumn(1, "Размер", 0, 80, TListCtrl::kNumber);
    const char* names[] = {"b", "a", "c"};
    for (int i = 0; i < 3; ++i) {
        model.insertItem(i, names[i]);
        model.setItemText(i, 1, std::to_string(3 - i));
    }
    model.setItemColor(0, rgb(255, 0, 0));
    Fl_Double_Window window(260, 120);
    FlListView view(0, 0, 260, 120, model);
    window.end();
    window.show();
    zvktest::settle(window);
    int x = 0, y = 0, w = 0, h = 0;
    view.find_cell(Fl_Table::CONTEXT_CELL, 0, 1, x, y, w, h);
    // Row 0 was given red, read near the right edge of its size cell; row 1 has no colour of its
    // own and reads white.
    EXPECT_EQ(zvktest::readPixels(window, x + w - 3, y + h / 2, 1, 1)[0], rgb(255, 0, 0));
    view.find_cell(Fl_Table::CONTEXT_CELL, 1, 1, x, y, w, h);
    EXPECT_EQ(zvktest::readPixels(window, x + w - 3, y + h / 2, 1, 1)[0], ColorRef{0xFFFFFF});

    // A click on the second header sorts by size, ascending.
    view.find_cell(Fl_Table::CONTEXT_COL_HEADER, 0, 1, x, y, w, h);
    Fl::e_x = x + w / 2;
    Fl::e_y = y + h / 2;
    // A left-button press at the header's centre is faked through FLTK's event globals and handed
    // straight to the view.
    Fl::e_keysym = FL_Button + FL_LEFT_MOUSE;
    view.handle(FL_PUSH);
    EXPECT_EQ(model.lastSorted(), 1);
    // Sorting by size ascending puts c, whose size is 1, first.
    EXPECT_EQ(model.itemText(0, 0), "c");
    window.hide();
}

TEST(FltkList, StripesGoOnBelowTheLastRowToTheBottomOfThePage)
{
    TListCtrl model;
    model.insertColumn(0, "Программа", 0, 150);
    for (int i = 0; i < 2; ++i)
        model.insertItem(i, "p" + std::to_string(i));
    Fl_Double_Window window(200, 200);
    FlListView view(0, 0, 200, 200, model);
    window.end();
    window.show();
    zvktest::settle(window);
    int x = 0, y = 0, w = 0, h = 0;
    view.find_cell(Fl_Table::CONTEXT_CELL, 1, 0, x, y, w, h);
    // The bands of rows 2, 3 and 4 that are not there.
    for (int band = 1; band <= 3; ++band) {
        // Band 1 is row 2, which is even, so it takes evenColour; bands 2 and 3 alternate from
        // there, each one row height lower.
        const ColorRef expected = (1 + band) % 2 == 0 ? model.evenColour : model.oddColour;
        EXPECT_EQ(zvktest::readPixels(window, x + w / 2, y + band * h + h / 2, 1, 1)[0], expected) << band;
    }
    window.hide();
}

TEST(FltkProgress, ClosingTheProgressWindowIsNotOffered)
{
    unsetenv("ZVK_UI");
    auto ui = makeLauncherUi();
    ProgressBar progress(*ui);
    Fl_Window* window = Fl::first_window();
    ASSERT_NE(window, nullptr);
    // do_callback stands in for the close box; Fl::check lets FLTK act on it, and the window must
    // still be shown afterwards.
    window->do_callback(); // the close box, or Escape
    Fl::check();
    EXPECT_TRUE(window->shown());
}

} // namespace
} // namespace zvk::launcher
