// The installer window on a real (virtual) display: its buttons drive the
// dialog's model.
#include <gtest/gtest.h>

#include <FL/Fl_Input.H>
#include <FL/Fl_Table.H>

#include <cstdlib>

#include "launcher/installer.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/update_engine.h"
#include "fltk_support.h"

namespace zvk::launcher {
namespace {

// Stands in for the service: Function0 reports zero, ListFiles an empty list, ReadChunk -1, and
// ListPrograms two fixed entries that the test expects as the dialog's two rows.
class Programs : public XtRunService {
public:
    std::int16_t Function0(std::uint32_t& v) override { return v = 0, 0; }
    std::int16_t ListFiles(const std::string&, std::int32_t, std::vector<FileInfo>& f) override
    {
        f.clear();
        return 0;
    }
    std::int16_t ReadChunk(const std::string&, const ReadStatus&, std::vector<std::uint8_t>&) override { return -1; }
    std::int16_t ListPrograms(std::vector<ShortcutInfo>& p) override
    {
        p = {{"Склад", "STORE", "store", "учёт", true}, {"Касса", "CASH", "cash", "", true}};
        return 0;
    }
};

TEST(FltkInstaller, ButtonsCheckRowsAndOkTakesTheFolder)
{
    // Cleared so that makeLauncherUi is built the same way whatever the environment holds.
    unsetenv("ZVK_UI");
    auto ui = makeLauncherUi();
    Programs client;
    UpdateEngine engine(UpdateSettings{}, client, *ui);
    struct Case {
        const char* press;
        bool ok;
    } cases[] = {{"Создать ярлыки", true}, {"Выход", false}};
    for (const auto& c : cases) {
        ProgramsList dialog({"srv", "usr", "pw"}, client, engine, *ui);
        dialog.initDialog();
        std::string caption;
        // Runs inside installerDialog's modal loop. It edits the folder field, presses "+", then
        // presses the case's button, each through its callback.
        zvktest::WhenShown answer([&](Fl_Window* w) {
            caption = w->label();
            auto* folder = static_cast<Fl_Input*>(zvktest::findByLabel(w, "Путь для установки программ:"));
            ASSERT_NE(folder, nullptr);
            folder->value("/tmp/elsewhere");
            zvktest::findByLabel(w, "+")->do_callback();
            zvktest::findByLabel(w, c.press)->do_callback();
        });
        EXPECT_EQ(ui->installerDialog(dialog), c.ok);
        EXPECT_EQ(caption, kInstallerCaption);
        // Both rows are expected checked in either case, because "+" was pressed before the
        // closing button; only the folder depends on which button closed the dialog.
        EXPECT_TRUE(dialog.list.getCheck(0) && dialog.list.getCheck(1));
        EXPECT_EQ(dialog.folder == "/tmp/elsewhere", c.ok);
    }
}

TEST(FltkInstaller, ResizableWithTheListTakingTheRoomAndEveryColumnShown)
{
    unsetenv("ZVK_UI");
    auto ui = makeLauncherUi();
    Programs client;
    UpdateEngine engine(UpdateSettings{}, client, *ui);
    ProgramsList dialog({"srv", "usr", "pw"}, client, engine, *ui);
    dialog.initDialog();
    int columns = 0, listW = 0, listH = 0, grownW = 0, grownH = 0;
    Fl_Widget* resizable = nullptr;
    zvktest::WhenShown answer([&](Fl_Window* w) {
        resizable = w->resizable();
        // Measured only when the resizable widget is a table; otherwise the widths stay zero and
        // the checks below fail.
        if (auto* list = dynamic_cast<Fl_Table*>(resizable)) {
            for (int c = 0; c < list->cols(); ++c)
                columns += list->col_width(c);
            listW = list->w();
            listH = list->h();
            // Growing the window by 200 by 100 must grow the resizable table by exactly as much.
            w->size(w->w() + 200, w->h() + 100);
            grownW = list->w();
            grownH = list->h();
        }
        zvktest::findByLabel(w, "Выход")->do_callback();
    });
    EXPECT_FALSE(ui->installerDialog(dialog));
    ASSERT_NE(resizable, nullptr);
    // Every column fits beside the scroll bar and the table's frame.
    EXPECT_GE(listW, columns + Fl::scrollbar_size() + 4);
    EXPECT_EQ(grownW, listW + 200);
    EXPECT_EQ(grownH, listH + 100);
}

} // namespace
} // namespace zvk::launcher
