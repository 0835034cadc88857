// The progress window (CProgressBar): a status line over two drawn bars,
// the top one (control 1007) and the overall one (control 1006). The update
// engine drives the bars; every change is passed on to the window's back-end.
#pragma once

#include <string>

#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/progress_ctrl.h"

namespace zvk::launcher {

class ProgressBar {
public:
    static constexpr const char* kCaption = "Ждите обновления ПО...";
    // The dialog's size in dialog units and the controls' places.
    static constexpr Rect kStatusPlace{0, 0, 201, 10};
    static constexpr Rect kTopPlace{0, 13, 201, 27};
    static constexpr Rect kBottomPlace{0, 33, 201, 47};
    static constexpr int kWidthUnits = 201, kHeightUnits = 47;

    // Sets the bars up as the window's start does (percent text "%d%%",
    // dark green to green) and shows the window.
    explicit ProgressBar(LauncherUi& ui);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void setStatus(std::string text);
    const std::string& status() const { return status_; }

    ProgressCtrlX top;    // control 1007
    ProgressCtrlX bottom; // control 1006

private:
    LauncherUi& ui_;
    std::string status_;
};

} // namespace zvk::launcher
