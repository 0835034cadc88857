/*
 * Ties both bars to the back-end. Construction calls progressShown, each bar or status change
 * calls progressChanged, and destruction calls progressClosed.
 */
#include "launcher/ui/progress_bar.h"

namespace zvk::launcher {

ProgressBar::ProgressBar(LauncherUi& ui) : ui_(ui)
{
    for (ProgressCtrlX* bar : {&top, &bottom}) {
        bar->setTextFormat("%d%%", PBS_TEXT_PERCENT);
        bar->setGradientColors(std::vector<ColorRef>{0x006400, 0x00FF00});
        bar->onChange = [this] { ui_.progressChanged(*this); };
    }
    ui_.progressShown(*this);
}

ProgressBar::~ProgressBar()
{
    // The hooks capture this; clearing them first stops change notices after the close.
    top.onChange = nullptr;
    bottom.onChange = nullptr;
    ui_.progressClosed(*this);
}

void ProgressBar::setStatus(std::string text)
{
    status_ = std::move(text);
    ui_.progressChanged(*this);
}

} // namespace zvk::launcher
