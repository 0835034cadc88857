// The drawn progress control (CProgressCtrlX) without a toolkit: the state
// and messages of the control, and a painter that turns (state, size) into a
// list of fills and texts that a thin widget draws.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zvk::launcher {

// A colour as the original platform stores it: 0x00BBGGRR.
using ColorRef = std::uint32_t;
constexpr ColorRef rgb(unsigned r, unsigned g, unsigned b) { return (r & 0xFF) | (g & 0xFF) << 8 | (b & 0xFF) << 16; }
constexpr unsigned redOf(ColorRef c) { return c & 0xFF; }
constexpr unsigned greenOf(ColorRef c) { return c >> 8 & 0xFF; }
constexpr unsigned blueOf(ColorRef c) { return c >> 16 & 0xFF; }

// Styles the control interprets.
enum : unsigned {
    PBS_SMOOTH = 0x01,
    PBS_VERTICAL = 0x04,
    PBS_TEXT_PERCENT = 0x100,
    PBS_TEXT_POSITION = 0x200,
    PBS_TEXT_OF_RANGE = 0x400,
    PBS_TEXT_MASK = 0x700,
    PBS_GRADIENT_FILLED = 0x2000, // the gradient spans the filled part only
    PBS_REVERSE = 0x4000,
    PBS_SNAKE = 0x8000,
};

constexpr ColorRef CLR_DEFAULT = 0xFF000000;

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool empty() const { return right <= left || bottom <= top; }
    bool operator==(const Rect&) const = default;
};

// A pattern bitmap (or a brush made of one): pixels row by row.
struct Pattern {
    int width = 0, height = 0;
    std::vector<ColorRef> pixels;
    ColorRef at(int x, int y) const { return pixels[(y % height) * width + x % width]; }
};

// One step of drawing: a filled rectangle; a rectangle tiled with a pattern
// whose tiles start at the control's top-left corner; or a text laid out
// centred in `rect` and clipped to `clip`.
struct DrawOp {
    enum Kind { Fill, Text, Tile } kind = Fill;
    Rect rect;
    ColorRef colour = 0;
    std::string text;
    Rect clip;
    const Pattern* pattern = nullptr;
    bool operator==(const DrawOp&) const = default;
};

struct ProgressState {
    int lower = 0, upper = 100, pos = 0;
    unsigned style = PBS_SMOOTH;
    std::string windowText; // the text format
    std::vector<ColorRef> gradient;
    ColorRef background = 0;
    ColorRef textOverBar = 0;
    ColorRef textOverBackground = 0;
    int tail = 0;
    int snakeLength = 40;
    int step = 10;
    Rect borders; // widths of the left, top, right and bottom border
    // Used in place of the gradient and of the background colour when set.
    std::shared_ptr<const Pattern> pattern;
    std::shared_ptr<const Pattern> backgroundBrush;
};

// The painter: what a control of `width` x `height` pixels in `state` draws.
// `lowColour` stands for a display of fewer than 8 bits per pixel (one band
// per gradient segment).
std::vector<DrawOp> paintProgress(const ProgressState& state, int width, int height, bool lowColour = false);

// The text drawn over the bar in the state's text mode ("" for none). The
// format is the window text; only %d, %i and %% are expanded, any other
// sequence is shown as it stands.
std::string progressText(const ProgressState& state);

class ProgressCtrlX {
public:
    ProgressCtrlX();

    const ProgressState& state() const { return state_; }

    // Called after every change that alters the drawing.
    std::function<void()> onChange;

    // Standard progress-bar messages (the result is what the message returns).
    void setRange(int lower, int upper);                 // PBM_SETRANGE32
    int setPos(int pos);                                 // PBM_SETPOS
    int deltaPos(int delta);                             // PBM_DELTAPOS
    int stepIt();                                        // PBM_STEPIT
    int setStep(int step);                               // PBM_SETSTEP
    ColorRef setBarColor(ColorRef last, ColorRef first); // PBM_SETBARCOLOR
    ColorRef setBkColor(ColorRef colour);                // PBM_SETBKCOLOR

    void setStyle(unsigned style);
    void setWindowText(std::string text);
    void setTextFormat(const std::string& format, unsigned mode);
    void showPercent(bool show);
    // At least two colours; fewer leave the colours as they are.
    void setGradientColors(const std::vector<ColorRef>& colours);
    void setGradientColors(ColorRef first, ColorRef last);
    void setTextColors(ColorRef overBar, ColorRef overBackground);
    void setBorders(Rect borders);
    void setSnakeLength(int length);
    // A pattern for the bar, a brush for the background (null: none); a
    // pattern without pixels counts as none.
    void setPattern(std::shared_ptr<const Pattern> pattern);
    void setBackgroundBrush(std::shared_ptr<const Pattern> brush);

private:
    // The standard control: the position kept within the range.
    int setStandardPos(int pos);
    int snakeStep(int value, bool increment);
    void changed();

    ProgressState state_;
};

} // namespace zvk::launcher
