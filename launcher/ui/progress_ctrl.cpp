/*
 * A drawn progress bar kept apart from any toolkit. ProgressCtrlX holds one ProgressState, and the
 * setters update it and call onChange. paintProgress turns a state and a size into draw
 * operations: the background, the bar filled by a pattern or by gradient bands, and the text split
 * between the bar and the background, each part in its own colour. In snake mode the bar spans
 * tail to pos; when it runs past the end it starts over and flips PBS_REVERSE.
 */
#include "launcher/ui/progress_ctrl.h"

#include <algorithm>
#include <cstdlib>

namespace zvk::launcher {

namespace {

// Colours of the original platform's standard scheme that the control takes
// as its defaults.
constexpr ColorRef kActiveCaption = rgb(153, 180, 209);
constexpr ColorRef kGradientActiveCaption = rgb(185, 209, 234);
constexpr ColorRef kButtonFace = rgb(240, 240, 240);
constexpr ColorRef kCaptionText = rgb(0, 0, 0);
constexpr ColorRef kButtonText = rgb(0, 0, 0);

// One 8-bit channel of a colour; shifts 0, 8 and 16 give its three channels.
int channel(ColorRef c, int shift) { return static_cast<int>(c >> shift & 0xFF); }

// Fills one gradient segment [from, from + length) along the axis, from
// colour a to colour b, clipped to the bar [barFrom, barTo).
template <class Emit>
void fillSegment(int from, int length, ColorRef a, ColorRef b, int barFrom, int barTo, bool lowColour, Emit&& emit)
{
    // One band per step of the largest channel difference, at most one per pixel and at least one;
    // low-colour mode uses a single band of colour a. Example: a difference of 4 over 10 pixels
    // gives [0,2) [2,5) [5,7) [7,10).
    int bands = 1;
    if (!lowColour) {
        for (const int shift : {0, 8, 16})
            bands = std::max(bands, std::abs(channel(b, shift) - channel(a, shift)));
        bands = std::max(1, std::min(bands, length));
    }
    for (int i = 0; i < bands; ++i) {
        const int start = from + static_cast<int>(static_cast<double>(i) * length / bands);
        // The last band ends exactly at from + length, so rounding leaves no gap.
        const int end =
            i + 1 == bands ? from + length : from + static_cast<int>(static_cast<double>(i + 1) * length / bands);
        const int clippedStart = std::max(start, barFrom), clippedEnd = std::min(end, barTo);
        if (clippedStart >= clippedEnd)
            continue;
        ColorRef colour = 0;
        for (const int shift : {0, 8, 16}) {
            const int ca = channel(a, shift), cb = channel(b, shift);
            // Band i takes a + i * (b - a) / bands in each channel, so the last band stops short
            // of b.
            colour |= static_cast<ColorRef>((ca + i * (cb - ca) / bands) & 0xFF) << shift;
        }
        emit(clippedStart, clippedEnd, colour);
    }
}

// The expansion of a text format: %d and %i take the next value, %% is one
// percent sign; anything else is copied as it stands, so that a window text
// can never read values that were not passed.
std::string formatValues(const std::string& format, std::initializer_list<int> values)
{
    std::string out;
    auto next = values.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 == format.size()) {
            out += format[i];
            continue;
        }
        // Example: %d%% with {42} gives 42%. A %d with no value left, a %s, or a lone % at the end
        // is copied as it stands.
        const char c = format[i + 1];
        if (c == '%') {
            out += '%';
            ++i;
        } else if ((c == 'd' || c == 'i') && next != values.end()) {
            out += std::to_string(*next++);
            ++i;
        } else {
            out += '%';
        }
    }
    return out;
}

// The offset of a position along an axis of `length` pixels.
int offsetOf(const ProgressState& s, int pos, int length)
{
    // Precondition: upper != lower. Example: range 0..200, pos 50 and 400 pixels give 100; the
    // result is truncated.
    return static_cast<int>(static_cast<double>(pos - s.lower) * length / (s.upper - s.lower));
}

} // namespace

std::string progressText(const ProgressState& s)
{
    const unsigned mode = s.style & PBS_TEXT_MASK;
    const int range = s.upper - s.lower;
    const std::string& format = s.windowText;
    if (mode == PBS_TEXT_PERCENT) {
        // Example: range 10..110 at pos 35 gives 25, shown as 25%. An empty window text falls back
        // to the mode's default format; other modes give no text.
        const int percent = range == 0 ? 0 : static_cast<int>((s.pos - s.lower) * 100.0 / range);
        return formatValues(format.empty() ? "%d%%" : format, {percent});
    }
    if (mode == PBS_TEXT_POSITION)
        return formatValues(format.empty() ? "%d" : format, {s.pos});
    if (mode == PBS_TEXT_OF_RANGE)
        return formatValues(format.empty() ? "%d/%d" : format, {s.pos - s.lower, range});
    return {};
}

std::vector<DrawOp> paintProgress(const ProgressState& s, int width, int height, bool lowColour)
{
    std::vector<DrawOp> ops;
    const Rect client{0, 0, width, height};
    if (s.backgroundBrush)
        ops.push_back({DrawOp::Tile, client, 0, {}, client, s.backgroundBrush.get()});
    else
        ops.push_back({DrawOp::Fill, client, s.background, {}, {}});

    // borders holds insets from each edge, not a rectangle.
    const Rect area{s.borders.left, s.borders.top, width - s.borders.right, height - s.borders.bottom};
    // A range without length has no bar (the division would be by zero).
    if (area.empty() || s.upper <= s.lower || s.pos < s.lower || s.pos > s.upper)
        return ops;

    const bool vertical = s.style & PBS_VERTICAL;
    const bool reverse = s.style & PBS_REVERSE;
    const int length = vertical ? area.height() : area.width();
    const int barEnd = offsetOf(s, s.pos, length);
    // In snake mode the bar starts at the tail, clamped so it never starts past its end.
    const int barStart = s.style & PBS_SNAKE ? std::clamp(offsetOf(s, s.tail, length), 0, barEnd) : 0;

    // Offsets along the axis run from the bar's origin: the left (bottom when
    // vertical), or with PBS_REVERSE the right (top).
    auto rectOf = [&](int from, int to) {
        if (vertical)
            return reverse ? Rect{area.left, area.top + from, area.right, area.top + to}
                           : Rect{area.left, area.bottom - to, area.right, area.bottom - from};
        return reverse ? Rect{area.right - to, area.top, area.right - from, area.bottom}
                       : Rect{area.left + from, area.top, area.left + to, area.bottom};
    };
    const Rect bar = rectOf(barStart, barEnd);

    if (barStart < barEnd && s.pattern) {
        ops.push_back({DrawOp::Tile, bar, 0, {}, bar, s.pattern.get()});
    } else if (barStart < barEnd && !s.gradient.empty()) {
        // With PBS_GRADIENT_FILLED the colours stretch over the filled part only. Without it they
        // stretch over the whole length, so each colour stays in place and the growing bar
        // uncovers it.
        const int spanFrom = s.style & PBS_GRADIENT_FILLED ? barStart : 0;
        const int span = (s.style & PBS_GRADIENT_FILLED ? barEnd : length) - spanFrom;
        auto emit = [&](int from, int to, ColorRef colour) {
            ops.push_back({DrawOp::Fill, rectOf(from, to), colour, {}, {}, nullptr});
        };
        const int segments = static_cast<int>(s.gradient.size()) - 1;
        if (segments == 0) {
            emit(barStart, barEnd, s.gradient.front());
        } else {
            // Each of the n - 1 segments joins two neighbouring colours, and the last takes the
            // remainder. Example: three colours over 101 pixels give [0,50) and [50,101). Segments
            // outside the bar are skipped.
            const int segment = span / segments;
            for (int k = 0; k < segments; ++k) {
                const int from = spanFrom + k * segment;
                const int to = k + 1 == segments ? spanFrom + span : from + segment;
                if (to <= barStart || from >= barEnd || to <= from)
                    continue;
                fillSegment(from, to - from, s.gradient[k], s.gradient[k + 1], barStart, barEnd, lowColour, emit);
            }
        }
    }

    const std::string text = progressText(s);
    if (!text.empty()) {
        // Every text op is laid out in the whole area and only clipped differently, so the two
        // coloured pieces line up into one text.
        if (s.textOverBar == s.textOverBackground) {
            ops.push_back({DrawOp::Text, area, s.textOverBar, text, area});
        } else {
            if (!bar.empty())
                ops.push_back({DrawOp::Text, area, s.textOverBar, text, bar});
            // The area outside the bar: before and after it along the axis.
            for (const Rect& rest : {rectOf(0, barStart), rectOf(barEnd, length)})
                if (!rest.empty())
                    ops.push_back({DrawOp::Text, area, s.textOverBackground, text, rest});
        }
    }
    return ops;
}

ProgressCtrlX::ProgressCtrlX()
{
    state_.gradient = {kActiveCaption, kGradientActiveCaption};
    state_.background = kButtonFace;
    state_.textOverBar = kCaptionText;
    state_.textOverBackground = kButtonText;
}

void ProgressCtrlX::changed()
{
    if (onChange)
        onChange();
}

void ProgressCtrlX::setRange(int lower, int upper)
{
    state_.lower = lower;
    state_.upper = upper;
    // The position is clamped into the range whichever bound is larger; the tail is left as it is.
    state_.pos = std::clamp(state_.pos, std::min(lower, upper), std::max(lower, upper));
    changed();
}

int ProgressCtrlX::setStandardPos(int pos)
{
    const int previous = state_.pos;
    state_.pos = std::clamp(pos, std::min(state_.lower, state_.upper), std::max(state_.lower, state_.upper));
    changed();
    return previous;
}

int ProgressCtrlX::snakeStep(int value, bool increment)
{
    const int lower = state_.lower, upper = state_.upper, snake = state_.snakeLength;
    int pos = value;
    // A step adds its absolute size, so negative deltas also move forward. Example with range
    // 0..100 and snake 20: pos 100 and tail 100 give head 120; a step of 10 makes 130, which is
    // past 120, so the snake starts over at 10 with tail 0.
    if (increment) {
        pos = state_.pos;
        // At the end the standard position stays at upper while the snake
        // leaves; its head is then the tail plus the snake's length.
        if (pos == upper && pos - state_.tail < snake)
            pos = state_.tail + snake;
        pos += std::abs(value);
    }
    // Past upper + snake the snake has fully left, and the overflow carries over to a new start
    // from lower.
    if (pos > upper + snake) {
        pos += lower - snake - upper;
        pos = std::min(pos, upper + snake);
        state_.style ^= PBS_REVERSE;
    }
    state_.tail = std::max(pos - snake, lower);
    // The head may run past upper while the stored pos is clamped to upper. The tail keeps moving,
    // so the bar shrinks as the snake leaves.
    return setStandardPos(pos);
}

int ProgressCtrlX::setPos(int pos) { return state_.style & PBS_SNAKE ? snakeStep(pos, false) : setStandardPos(pos); }

int ProgressCtrlX::deltaPos(int delta)
{
    return state_.style & PBS_SNAKE ? snakeStep(delta, true) : setStandardPos(state_.pos + delta);
}

int ProgressCtrlX::stepIt()
{
    if (state_.style & PBS_SNAKE)
        return snakeStep(state_.step, true);
    // The standard control starts over from the beginning past the end.
    int pos = state_.pos + state_.step;
    const int range = state_.upper - state_.lower;
    // Only a position past upper starts over, and only with a positive range. Example: range
    // 0..100, step 30 and pos 90 give 120, then 20.
    if (pos > state_.upper && range > 0)
        pos = (pos - state_.lower) % range + state_.lower;
    return setStandardPos(pos);
}

int ProgressCtrlX::setStep(int step)
{
    const int previous = state_.step;
    state_.step = step;
    return previous;
}

ColorRef ProgressCtrlX::setBarColor(ColorRef last, ColorRef first)
{
    // The arguments come last first, and a `last` of 0 gives a flat bar of `first`. The previous
    // colour is not returned.
    setGradientColors(first, last);
    return CLR_DEFAULT;
}

ColorRef ProgressCtrlX::setBkColor(ColorRef colour)
{
    state_.background = colour;
    changed();
    return CLR_DEFAULT;
}

void ProgressCtrlX::setStyle(unsigned style)
{
    state_.style = style;
    changed();
}

void ProgressCtrlX::setWindowText(std::string text)
{
    state_.windowText = std::move(text);
    changed();
}

void ProgressCtrlX::setTextFormat(const std::string& format, unsigned mode)
{
    // The text mode bits are always cleared first. An empty format or a zero mode leaves the text
    // off and the window text empty.
    state_.style &= ~PBS_TEXT_MASK;
    if (!format.empty() && mode != 0) {
        state_.style |= mode & PBS_TEXT_MASK;
        state_.windowText = format;
    } else {
        state_.windowText.clear();
    }
    changed();
}

void ProgressCtrlX::showPercent(bool show)
{
    setTextFormat(show ? "%d%%" : "", show ? unsigned{PBS_TEXT_PERCENT} : 0u);
}

void ProgressCtrlX::setGradientColors(const std::vector<ColorRef>& colours)
{
    if (colours.size() < 2)
        return;
    state_.gradient = colours;
    changed();
}

void ProgressCtrlX::setGradientColors(ColorRef first, ColorRef last)
{
    setGradientColors(std::vector<ColorRef>{first, last == 0 ? first : last});
}

void ProgressCtrlX::setTextColors(ColorRef overBar, ColorRef overBackground)
{
    state_.textOverBar = overBar;
    state_.textOverBackground = overBackground;
    changed();
}

void ProgressCtrlX::setBorders(Rect borders)
{
    state_.borders = borders;
    changed();
}

namespace {
std::shared_ptr<const Pattern> usable(std::shared_ptr<const Pattern> pattern)
{
    // A pattern with no size, or with fewer pixels than width * height, counts as none. The
    // painter then uses the gradient or the background colour instead.
    const bool empty = !pattern || pattern->width <= 0 || pattern->height <= 0 ||
                       pattern->pixels.size() < static_cast<std::size_t>(pattern->width) * pattern->height;
    return empty ? nullptr : std::move(pattern);
}
} // namespace

void ProgressCtrlX::setPattern(std::shared_ptr<const Pattern> pattern)
{
    state_.pattern = usable(std::move(pattern));
    changed();
}

void ProgressCtrlX::setBackgroundBrush(std::shared_ptr<const Pattern> brush)
{
    state_.backgroundBrush = usable(std::move(brush));
    changed();
}

void ProgressCtrlX::setSnakeLength(int length)
{
    // The length is stored as given; snakeStep uses it for the tail and for when to start over.
    state_.snakeLength = length;
    changed();
}

} // namespace zvk::launcher
