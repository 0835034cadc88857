// The FLTK back-end of the launcher's windows, and the choice of back-end.
// The launcher links the same shared FLTK as the message-box plugin, so the
// process has one FLTK.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Output.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Secret_Input.H>
#include <FL/Fl_Window.H>
#include <FL/Enumerations.H>
#include <FL/Fl_File_Chooser.H>

#include <memory>

#include "launcher/error_msg.h"
#include "launcher/installer.h"
#include "launcher/ui/fltk_list.h"
#include "launcher/ui/fltk_progress.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/progress_bar.h"
#include "launcher/ui/script_ui.h"
#include "platform/ui.h"

namespace zvk::launcher {

namespace {

// Dialog units of the original windows as pixels.
constexpr int kUnit = 2;
// The installer window: the list's four columns (720 pixels), its check
// boxes' room, a scroll bar and the margins.
constexpr int kInstallerWidth = 780;

class ProgressWindow {
public:
    explicit ProgressWindow(ProgressBar& model)
        : window_(ProgressBar::kWidthUnits * kUnit, ProgressBar::kHeightUnits * kUnit, ProgressBar::kCaption)
    {
        auto place = [](const Rect& r) {
            return Rect{r.left * kUnit, r.top * kUnit, r.right * kUnit, r.bottom * kUnit};
        };
        const Rect s = place(ProgressBar::kStatusPlace), t = place(ProgressBar::kTopPlace),
                   b = place(ProgressBar::kBottomPlace);
        status_ = new Fl_Box(s.left, s.top, s.width(), s.height());
        status_->labelfont(FL_HELVETICA_BOLD);
        status_->align(FL_ALIGN_CENTER | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);
        top_ = new FlProgressCtrl(t.left, t.top, t.width(), t.height(), model.top);
        bottom_ = new FlProgressCtrl(b.left, b.top, b.width(), b.height(), model.bottom);
        window_.end();
        // The copy cannot stop half-way through a file: closing the window
        // is not offered (the close box and Escape do nothing).
        window_.callback([](Fl_Widget*, void*) {});
        window_.show();
        update(model);
    }

    void update(ProgressBar& model)
    {
        status_->copy_label(model.status().c_str());
        window_.redraw();
        Fl::check();
    }

private:
    Fl_Double_Window window_;
    Fl_Box* status_;
    FlProgressCtrl* top_;
    FlProgressCtrl* bottom_;
};

class FltkUi : public LauncherUi {
public:
    bool loginDialog(LoginValues& values) override
    {
        Fl_Window window(320, 150, kLoginCaption);
        Fl_Input server(90, 10, 220, 25, "Сервер:");
        Fl_Input user(90, 40, 220, 25, "&ID :");
        Fl_Secret_Input password(90, 70, 220, 25, "&Пароль:");
        Fl_Return_Button ok(40, 110, 90, 28, "&Ввод");
        Fl_Button cancel(140, 110, 90, 28, "&Отмена");
        Fl_Button about(240, 110, 70, 28, "?");
        about.tooltip(loadString(101));
        window.end();
        server.value(values.server.c_str());
        user.value(values.user.c_str());
        password.value(values.password.c_str());

        // OK and Cancel close the window (the close box counts as Cancel);
        // the About button opens the About box over it.
        bool accepted = false;
        ok.callback(
            [](Fl_Widget* w, void* a) {
                *static_cast<bool*>(a) = true;
                w->window()->hide();
            },
            &accepted);
        cancel.callback([](Fl_Widget* w, void*) { w->window()->hide(); });
        about.callback([](Fl_Widget*, void* self) { static_cast<FltkUi*>(self)->aboutBox(); }, this);
        window.set_modal();
        window.show();
        while (window.shown())
            Fl::wait();
        if (!accepted)
            return false;
        values = {server.value(), user.value(), password.value()};
        return true;
    }

    void progressShown(ProgressBar& window) override { progress_ = std::make_unique<ProgressWindow>(window); }
    void progressChanged(ProgressBar& window) override
    {
        if (progress_)
            progress_->update(window);
    }
    void progressClosed(ProgressBar&) override { progress_.reset(); }

    std::optional<std::string> browseFolder(const std::string& title, const std::string& start) override
    {
        const char* chosen = fl_dir_chooser(title.c_str(), start.c_str(), 0);
        if (!chosen)
            return std::nullopt;
        return std::string(chosen);
    }

    bool shiftPressed() override { return Fl::get_key(FL_Shift_L) || Fl::get_key(FL_Shift_R); }

    void aboutBox() override
    {
        platform::messageBox(kAboutText, kAboutCaption, platform::MB_OK | platform::MB_ICONINFORMATION);
    }

    // The installer window ("Установка программ"): login, the program list
    // with check boxes, the installation folder; "+" and "-" check every
    // row or none, "..." browses, OK creates the shortcuts.
    bool installerDialog(ProgramsList& dialog) override
    {
        // Wide enough for every column at its width; resizable, and the
        // list takes the room a larger window gives.
        const int W = kInstallerWidth, right = W - 10;
        Fl_Window window(W, 420, kInstallerCaption);
        Fl_Output server(70, 10, 180, 25, "Сервер:");
        Fl_Input user(290, 10, 170, 25, "ID:");
        Fl_Secret_Input password(right - 180, 10, 180, 25, "Пароль:");
        Fl_Box label(10, 42, W - 20, 20, "Библиотека программ  на указанном сервере");
        label.align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
        FlListView list(10, 65, W - 20, 260, dialog.list);
        Fl_Input folder(230, 335, right - 40 - 230, 25, "Путь для установки программ:");
        Fl_Button browse(right - 35, 335, 35, 25, "...");
        Fl_Button plus(10, 380, 35, 28, "+");
        Fl_Button minus(50, 380, 35, 28, "-");
        Fl_Return_Button ok(right - 250, 380, 150, 28, "Создать ярлыки");
        Fl_Button cancel(right - 90, 380, 90, 28, "Выход");
        window.end();
        window.resizable(&list);
        window.size_range(W, 420);
        server.value(dialog.login.server.c_str());
        user.value(dialog.login.user.c_str());
        password.value(dialog.login.password.c_str());
        folder.value(dialog.folder.c_str());

        struct Context {
            ProgramsList& dialog;
            FlListView& list;
            Fl_Input& folder;
            bool accepted = false;
        } context{dialog, list, folder};
        plus.callback(
            [](Fl_Widget*, void* p) {
                auto& c = *static_cast<Context*>(p);
                c.dialog.checkAll(true);
                c.list.redraw();
            },
            &context);
        minus.callback(
            [](Fl_Widget*, void* p) {
                auto& c = *static_cast<Context*>(p);
                c.dialog.checkAll(false);
                c.list.redraw();
            },
            &context);
        browse.callback(
            [](Fl_Widget*, void* p) {
                auto& c = *static_cast<Context*>(p);
                c.dialog.folder = c.folder.value();
                c.dialog.browse();
                c.folder.value(c.dialog.folder.c_str());
            },
            &context);
        ok.callback(
            [](Fl_Widget* w, void* c) {
                static_cast<Context*>(c)->accepted = true;
                w->window()->hide();
            },
            &context);
        cancel.callback([](Fl_Widget* w, void*) { w->window()->hide(); });
        window.set_modal();
        window.show();
        while (window.shown())
            Fl::wait();
        if (!context.accepted)
            return false;
        dialog.login.user = user.value();
        dialog.login.password = password.value();
        dialog.folder = folder.value();
        return true;
    }

private:
    std::unique_ptr<ProgressWindow> progress_;
};

} // namespace

std::unique_ptr<LauncherUi> makeLauncherUi()
{
    switch (platform::uiBackend()) {
    case platform::UiBackend::Fltk:
        return std::make_unique<FltkUi>();
    case platform::UiBackend::Script:
        return std::make_unique<ScriptUi>();
    default:
        return makeConsoleUi();
    }
}

} // namespace zvk::launcher
