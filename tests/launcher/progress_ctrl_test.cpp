// The drawn progress control: its messages and what the painter draws.
#include <gtest/gtest.h>

#include "launcher/ui/progress_ctrl.h"

namespace zvk::launcher {
namespace {

// The operations of one kind, in the order they were drawn.
std::vector<DrawOp> opsOf(const std::vector<DrawOp>& ops, DrawOp::Kind kind)
{
    std::vector<DrawOp> out;
    for (const auto& op : ops)
        if (op.kind == kind)
            out.push_back(op);
    return out;
}

// The first fill of every paint is the background, so the bar's own fills start at index 1.
std::vector<DrawOp> fillsOf(const std::vector<DrawOp>& ops) { return opsOf(ops, DrawOp::Fill); }
std::vector<DrawOp> textsOf(const std::vector<DrawOp>& ops) { return opsOf(ops, DrawOp::Text); }

// Gives a state with a distinct background of (1,2,3) and a black-to-red gradient. Style and the
// other fields keep their defaults, which the tests then change.
ProgressState plain(int lower, int upper, int pos)
{
    ProgressState s;
    s.lower = lower;
    s.upper = upper;
    s.pos = pos;
    s.background = rgb(1, 2, 3);
    s.gradient = {rgb(0, 0, 0), rgb(200, 0, 0)};
    return s;
}

// The cases cover a position below the lower end, above the upper end, below a raised lower end,
// an empty range of 5..5 and an inverted range of 7..3. Each one paints a single fill over all 100
// x 10, with no text even though percent mode is on.
TEST(ProgressPainter, OnlyBackgroundWhenThePositionIsOutsideTheRangeOrTheRangeIsEmpty)
{
    struct Case {
        int lower, upper, pos;
    } cases[] = {
        {0, 100, -1}, {0, 100, 101}, {10, 20, 5}, {5, 5, 5}, {7, 3, 5},
    };
    for (const auto& c : cases) {
        auto s = plain(c.lower, c.upper, c.pos);
        s.style |= PBS_TEXT_PERCENT;
        const auto ops = paintProgress(s, 100, 10);
        ASSERT_EQ(ops.size(), 1u) << c.lower << ".." << c.upper << " at " << c.pos;
        EXPECT_EQ(ops[0], (DrawOp{DrawOp::Fill, {0, 0, 100, 10}, rgb(1, 2, 3), {}, {}}));
    }
}

// Position 5 of 0..10 is half. Horizontal bars fill the left half, or the right half when
// reversed. Vertical bars fill the bottom half (10..20), or the top half when reversed. Two equal
// colours give a single band.
TEST(ProgressPainter, BarPlacedByDirectionAndBorders)
{
    struct Case {
        unsigned style;
        Rect borders;
        Rect bar;
    } cases[] = {
        {0, {}, {0, 0, 50, 20}},
        {PBS_REVERSE, {}, {50, 0, 100, 20}},
        {PBS_VERTICAL, {}, {0, 10, 100, 20}},
        {PBS_VERTICAL | PBS_REVERSE, {}, {0, 0, 100, 10}},
        {0, {2, 3, 4, 5}, {2, 3, 49, 15}}, // area 94 x 12: 47 pixels
    };
    for (const auto& c : cases) {
        auto s = plain(0, 10, 5);
        s.style = c.style;
        s.borders = c.borders;
        s.gradient = {rgb(9, 9, 9), rgb(9, 9, 9)};
        const auto fills = fillsOf(paintProgress(s, 100, 20));
        ASSERT_EQ(fills.size(), 2u) << std::hex << c.style;
        EXPECT_EQ(fills[1].rect, c.bar) << std::hex << c.style;
        EXPECT_EQ(fills[1].colour, rgb(9, 9, 9));
    }
}

TEST(ProgressPainter, GradientBandsSpreadOverTheWholeAreaOrTheFilledPart)
{
    // Black to red 100 over 100 pixels at half: over the whole area one band
    // per pixel, red rising by one; over the filled part only (0x2000) the
    // 50 pixels run the whole way, red rising by two.
    struct Case {
        unsigned style;
        std::size_t bands;
        unsigned lastRed;
    } cases[] = {{0, 50, 49}, {PBS_GRADIENT_FILLED, 50, 98}};
    for (const auto& c : cases) {
        auto s = plain(0, 100, 50);
        s.style = c.style;
        s.gradient = {rgb(0, 0, 0), rgb(100, 0, 0)};
        const auto fills = fillsOf(paintProgress(s, 100, 4));
        ASSERT_EQ(fills.size(), 1 + c.bands);
        // Index 0 is the background. The first band covers x 0..1 and the last covers 49..50.
        EXPECT_EQ(fills[1].rect, (Rect{0, 0, 1, 4}));
        EXPECT_EQ(fills.back().rect, (Rect{49, 0, 50, 4}));
        EXPECT_EQ(fills.back().colour, rgb(c.lastRed, 0, 0));
    }
}

TEST(ProgressPainter, BandsAreFewerThanPixelsAndTheLastEndsAtTheSegmentEnd)
{
    // 10 levels of green over 25 pixels: bands at 0, 2, 5, 7, 10, ... the
    // last one ending at 25.
    auto s = plain(0, 1, 1);
    s.gradient = {rgb(0, 0, 0), rgb(0, 10, 0)};
    const auto fills = fillsOf(paintProgress(s, 25, 3));
    // One background fill plus ten bands, one per green level from 0 to 9. The end level of 10 is
    // never drawn.
    ASSERT_EQ(fills.size(), 11u);
    // Band i starts at i*25/10, rounded down: 0, 2, 5, 7 and so on. Band 9 starts at 22 and runs
    // to 25.
    EXPECT_EQ(fills[1].rect, (Rect{0, 0, 2, 3}));
    EXPECT_EQ(fills[2].rect, (Rect{2, 0, 5, 3}));
    EXPECT_EQ(fills[10].rect, (Rect{22, 0, 25, 3}));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(fills[1 + i].colour, rgb(0, i, 0));
    // A display below 8 bits per pixel gets one band per segment.
    const auto low = fillsOf(paintProgress(s, 25, 3, true));
    ASSERT_EQ(low.size(), 2u);
    EXPECT_EQ(low[1], (DrawOp{DrawOp::Fill, {0, 0, 25, 3}, rgb(0, 0, 0), {}, {}}));
}

// For 101 pixels and two segments, the first segment gets 101/2 = 50 pixels and the last takes the
// remaining 51. The second segment has only one level of blue, so it is drawn as one band of its
// first colour.
TEST(ProgressPainter, ThreeColoursMakeTwoSegmentsTheLastEndingAtTheAreaEnd)
{
    auto s = plain(0, 1, 1);
    s.gradient = {rgb(0, 0, 0), rgb(0, 0, 0), rgb(0, 0, 1)};
    const auto fills = fillsOf(paintProgress(s, 101, 2));
    ASSERT_EQ(fills.size(), 3u);
    EXPECT_EQ(fills[1], (DrawOp{DrawOp::Fill, {0, 0, 50, 2}, rgb(0, 0, 0), {}, {}}));
    EXPECT_EQ(fills[2], (DrawOp{DrawOp::Fill, {50, 0, 101, 2}, rgb(0, 0, 0), {}, {}}));
    // Only the segments that meet the bar are drawn.
    s.pos = 0;
    s.upper = 4;
    // Position 1 of 0..4 is 101/4 = 25 pixels, rounded down. Only the first segment meets that
    // bar, and it is cut at 25.
    s.pos = 1; // 25 pixels of 101
    const auto part = fillsOf(paintProgress(s, 101, 2));
    ASSERT_EQ(part.size(), 2u);
    EXPECT_EQ(part[1].rect, (Rect{0, 0, 25, 2}));
}

TEST(ProgressPainter, TwoColourSetterWithLastZeroGivesOneSolidColour)
{
    // A zero second colour repeats the first. At position 100 with the default range, the single
    // band covers all 200 pixels.
    ProgressCtrlX ctrl;
    ctrl.setGradientColors(rgb(0, 100, 0), 0);
    EXPECT_EQ(ctrl.state().gradient, (std::vector<ColorRef>{rgb(0, 100, 0), rgb(0, 100, 0)}));
    ctrl.setPos(100);
    const auto fills = fillsOf(paintProgress(ctrl.state(), 200, 10));
    ASSERT_EQ(fills.size(), 2u);
    EXPECT_EQ(fills[1], (DrawOp{DrawOp::Fill, {0, 0, 200, 10}, rgb(0, 100, 0), {}, {}}));
    // PBM_SETBARCOLOR: wParam last, lParam first.
    EXPECT_EQ(ctrl.setBarColor(rgb(0, 0, 5), rgb(7, 0, 0)), CLR_DEFAULT);
    EXPECT_EQ(ctrl.state().gradient, (std::vector<ColorRef>{rgb(7, 0, 0), rgb(0, 0, 5)}));
    EXPECT_EQ(ctrl.setBkColor(rgb(1, 1, 1)), CLR_DEFAULT);
    EXPECT_EQ(ctrl.state().background, rgb(1, 1, 1));
    // A list of fewer than two colours changes nothing.
    ctrl.setGradientColors(std::vector<ColorRef>{rgb(3, 3, 3)});
    EXPECT_EQ(ctrl.state().gradient.size(), 2u);
}

// Percent is (pos-lower)*100/(upper-lower), rounded down: 101 of 200 gives 50, and 1 of 3 gives
// 33. Position mode prints pos itself, so 17 in 5..50 shows as 17. Of-range mode prints pos-lower
// over upper-lower: 15 in 10..30 gives "5/20". An empty format falls back to the mode's default.
// Mode 0 gives no text.
TEST(ProgressPainter, TextModesAndFormats)
{
    struct Case {
        unsigned mode;
        const char* format;
        int lower, upper, pos;
        const char* text;
    } cases[] = {
        {PBS_TEXT_PERCENT, "", 0, 200, 101, "50%"},
        {PBS_TEXT_PERCENT, "%d%%", 10, 20, 20, "100%"},
        {PBS_TEXT_PERCENT, "Готово %d%%", 0, 3, 1, "Готово 33%"},
        {PBS_TEXT_POSITION, "", 5, 50, 17, "17"},
        {PBS_TEXT_POSITION, "%d файлов", 0, 50, 3, "3 файлов"},
        {PBS_TEXT_OF_RANGE, "", 10, 30, 15, "5/20"},
        {PBS_TEXT_OF_RANGE, "%d из %d", 0, 9, 4, "4 из 9"},
        // Only %d, %i and %% are expanded: nothing is read that was not given.
        {PBS_TEXT_PERCENT, "%s %x %d %d %", 0, 10, 5, "%s %x 50 %d %"},
        {0, "%d", 0, 10, 5, ""},
    };
    for (const auto& c : cases) {
        auto s = plain(c.lower, c.upper, c.pos);
        s.style = c.mode;
        s.windowText = c.format;
        EXPECT_EQ(progressText(s), c.text) << c.format;
    }
}

// With equal colours the text is drawn once, clipped to the whole area. With different colours it
// is drawn twice over the full rectangle: clipped to the bar (0..25) in the over-bar colour, and
// to the rest (25..100) in the background colour.
TEST(ProgressPainter, TextIsDrawnOnceWithEqualColoursElseClippedToBarAndRest)
{
    auto s = plain(0, 100, 25);
    s.style = PBS_TEXT_PERCENT;
    s.textOverBar = s.textOverBackground = rgb(5, 5, 5);
    auto texts = textsOf(paintProgress(s, 100, 10));
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], (DrawOp{DrawOp::Text, {0, 0, 100, 10}, rgb(5, 5, 5), "25%", {0, 0, 100, 10}}));

    s.textOverBackground = rgb(6, 6, 6);
    texts = textsOf(paintProgress(s, 100, 10));
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], (DrawOp{DrawOp::Text, {0, 0, 100, 10}, rgb(5, 5, 5), "25%", {0, 0, 25, 10}}));
    EXPECT_EQ(texts[1], (DrawOp{DrawOp::Text, {0, 0, 100, 10}, rgb(6, 6, 6), "25%", {25, 0, 100, 10}}));

    // An empty bar: all of the text over the background.
    s.pos = 0;
    texts = textsOf(paintProgress(s, 100, 10));
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].colour, rgb(6, 6, 6));
    EXPECT_EQ(texts[0].clip, (Rect{0, 0, 100, 10}));
}

// A pattern replaces the gradient and a brush replaces the background. Both are drawn as tiles
// clipped to their areas, and position 5 of 10 covers 20 of the 40 pixels.
TEST(ProgressPainter, PatternAndBrushReplaceGradientAndBackground)
{
    auto checker = std::make_shared<Pattern>(Pattern{2, 2, {rgb(1, 0, 0), rgb(2, 0, 0), rgb(3, 0, 0), rgb(4, 0, 0)}});
    auto brush = std::make_shared<Pattern>(Pattern{1, 1, {rgb(0, 0, 9)}});
    ProgressCtrlX ctrl;
    ctrl.setRange(0, 10);
    ctrl.setPos(5);
    ctrl.setPattern(checker);
    ctrl.setBackgroundBrush(brush);
    auto ops = paintProgress(ctrl.state(), 40, 6);
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0], (DrawOp{DrawOp::Tile, {0, 0, 40, 6}, 0, {}, {0, 0, 40, 6}, brush.get()}));
    EXPECT_EQ(ops[1], (DrawOp{DrawOp::Tile, {0, 0, 20, 6}, 0, {}, {0, 0, 20, 6}, checker.get()}));
    // Coordinates wrap on the 2 x 2 pattern: (3,2) becomes (1,0), the second pixel of the first
    // row.
    EXPECT_EQ(checker->at(3, 2), rgb(2, 0, 0));

    // A pattern without pixels counts as none.
    ctrl.setPattern(std::make_shared<Pattern>(Pattern{3, 3, {}}));
    ctrl.setBackgroundBrush(nullptr);
    ops = paintProgress(ctrl.state(), 40, 6);
    EXPECT_EQ(ops[0].kind, DrawOp::Fill);
    EXPECT_EQ(ops[1].kind, DrawOp::Fill);
}

// Each setter returns the previous value. 150 is clamped to 100, 100-130 is clamped to 0, and the
// default step is 10. Stepping 30 from 80 reaches 110, which passes 100 and lands at 10. onChange
// fires once for each change.
TEST(ProgressCtrl, StandardPositionMessages)
{
    ProgressCtrlX ctrl;
    ctrl.setRange(0, 100);
    EXPECT_EQ(ctrl.setPos(150), 0);
    EXPECT_EQ(ctrl.state().pos, 100);
    EXPECT_EQ(ctrl.deltaPos(-130), 100);
    EXPECT_EQ(ctrl.state().pos, 0);
    EXPECT_EQ(ctrl.setStep(30), 10);
    ctrl.setPos(80);
    EXPECT_EQ(ctrl.stepIt(), 80);
    EXPECT_EQ(ctrl.state().pos, 10); // past the end it starts over
    int changes = 0;
    ctrl.onChange = [&] { ++changes; };
    ctrl.setPos(20);
    EXPECT_EQ(changes, 1);
}

// The tail trails the head by the snake length: head 90 minus 40 puts the tail at 50. At the end
// the head stays at 100 while the tail advances by 10. Once the tail reaches 100, the reverse flag
// turns on and the head restarts at 10 with its tail at 0.
TEST(ProgressCtrl, SnakeRunsPastTheEndFoldsBackAndTurns)
{
    ProgressCtrlX ctrl;
    ctrl.setStyle(PBS_SNAKE);
    ctrl.setRange(0, 100);
    ctrl.setSnakeLength(40);
    ctrl.setStep(10);
    struct Step {
        int pos, tail;
        bool reverse;
    };
    // From 90: the head reaches the end, the tail follows it out, then the
    // snake starts again from the other side.
    ctrl.setPos(90);
    EXPECT_EQ(ctrl.state().tail, 50);
    const Step steps[] = {
        {100, 60, false},  {100, 70, false}, {100, 80, false}, {100, 90, false},
        {100, 100, false}, {10, 0, true},    {20, 0, true},
    };
    for (const auto& step : steps) {
        ctrl.stepIt();
        EXPECT_EQ(ctrl.state().pos, step.pos);
        EXPECT_EQ(ctrl.state().tail, step.tail);
        EXPECT_EQ((ctrl.state().style & PBS_REVERSE) != 0, step.reverse);
    }
    // A delta moves forward by its size whatever its sign.
    ctrl.deltaPos(-15);
    // deltaPos(-15) moves the head forward from 20 to 35.
    EXPECT_EQ(ctrl.state().pos, 35);
    // An absolute position past the end plus the snake folds back.
    ctrl.setPos(200);
    // 200 lands at 60, which is 200 minus 140 (the range of 100 plus the snake of 40). The tail is
    // at 60-40 = 20, and the reverse flag is cleared.
    EXPECT_EQ(ctrl.state().pos, 60);
    EXPECT_EQ(ctrl.state().tail, 20);
    EXPECT_EQ(ctrl.state().style & PBS_REVERSE, 0u);

    // The painter draws the snake from its tail to its head.
    auto s = ctrl.state();
    s.gradient = {rgb(3, 3, 3), rgb(3, 3, 3)};
    const auto fills = fillsOf(paintProgress(s, 100, 5));
    ASSERT_EQ(fills.size(), 2u);
    EXPECT_EQ(fills[1].rect, (Rect{20, 0, 60, 5}));
}

// An empty format clears the text mode even when a mode is passed. showPercent(true) also resets
// the format to "%d%%".
TEST(ProgressCtrl, TextFormatSetters)
{
    ProgressCtrlX ctrl;
    ctrl.setTextFormat("%d из %d", PBS_TEXT_OF_RANGE);
    EXPECT_EQ(ctrl.state().style & PBS_TEXT_MASK, unsigned{PBS_TEXT_OF_RANGE});
    EXPECT_EQ(ctrl.state().windowText, "%d из %d");
    ctrl.setTextFormat("", PBS_TEXT_POSITION);
    EXPECT_EQ(ctrl.state().style & PBS_TEXT_MASK, 0u);
    EXPECT_EQ(ctrl.state().windowText, "");
    ctrl.showPercent(true);
    EXPECT_EQ(ctrl.state().style & PBS_TEXT_MASK, unsigned{PBS_TEXT_PERCENT});
    EXPECT_EQ(ctrl.state().windowText, "%d%%");
    ctrl.showPercent(false);
    EXPECT_EQ(ctrl.state().style & PBS_TEXT_MASK, 0u);
}

} // namespace
} // namespace zvk::launcher
