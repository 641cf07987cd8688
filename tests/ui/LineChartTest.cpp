#include <gtest/gtest.h>

#include <windows.h>

#include <float.h>
#include <limits.h>
#include <math.h>

#include <string>

#include "platform/WindowObjects.h"
#include "ui/LineChart.h"

TEST(LineChart, RoundTicksCoverTheRangeWithOneTwoOrFiveSteps)
{
    const struct {
        double low, high;
        int most;
        double first, step;
        int count;
    } cases[] = {
        {40.0, 60.0, 11, 40, 2, 11},        // exact ends stay
        {40.2, 59.7, 5, 40, 5, 5},          // widened outward to round marks
        {0.0, 1.0, 6, 0, 0.2, 6},
        {-3.0, 7.0, 11, -3, 1, 11},
        {0.001, 0.0042, 5, 0.001, 0.001, 5},
        {-1e6, 1e6, 5, -1e6, 5e5, 5},
        {5.0, 5.0, 5, 4.5, 0.5, 3},         // no width: a tenth of the value around it
        {0.0, 0.0, 5, -1, 0.5, 5},          // zero: one unit around it
        {60.0, 40.0, 11, 40, 2, 11},        // given the wrong way round
    };
    for (const auto& test : cases) {
        AxisTicks ticks = RoundTicks(test.low, test.high, test.most);
        EXPECT_NEAR(test.first, ticks.first, 1e-9 * fabs(test.step)) << test.low << ".." << test.high;
        EXPECT_NEAR(test.step, ticks.step, 1e-12 * fabs(test.step)) << test.low << ".." << test.high;
        EXPECT_EQ(test.count, ticks.count) << test.low << ".." << test.high;
        EXPECT_LE(ticks.count, test.most);
    }
    // Whatever comes, the marks are finite and few, and any finite data is covered as far
    // as round marks exist among the doubles (up to 1e308).
    const double odd[][2] = {{NAN, 1},           {0, INFINITY},      {-1e308, 1e308},     {1e-300, 2e-300},
                             {1e300, 1e300},     {0, 1e300},         {-3e300, 7e299},     {5e299, 1e300},
                             {-1.7e308, 1.7e308}, {-DBL_MAX, DBL_MAX}, {DBL_MAX, DBL_MAX}, {1e290, 1.5e291},
                             {-1e200, -1e200}};
    for (const auto& range : odd) {
        AxisTicks ticks = RoundTicks(range[0], range[1], 7);
        double last = TickValue(ticks, ticks.count - 1);
        EXPECT_TRUE(isfinite(ticks.first) && isfinite(ticks.step) && ticks.step > 0 && isfinite(last))
            << range[0] << ".." << range[1];
        EXPECT_GE(ticks.count, 2);
        EXPECT_LE(ticks.count, 7);
        if (isfinite(range[0]) && isfinite(range[1]) && fabs(range[0]) <= 1e308 && fabs(range[1]) <= 1e308) {
            // (A mark within a billionth of a step of the data counts as reaching it.)
            EXPECT_LE(ticks.first, range[0] + 1e-9 * ticks.step) << range[0] << ".." << range[1];
            EXPECT_GE(last, range[1] - 1e-9 * ticks.step) << range[0] << ".." << range[1];
            EXPECT_LT(ticks.first, last);
        }
    }
}

TEST(LineChart, AxisPixelsOfAnyValueStayNearThePlot)
{
    const struct {
        double value, bottom, top;
        int pixel;
    } cases[] = {
        {5, 0, 10, 200},                 // the middle of a plot from row 300 up to row 100
        {1e300, 0, 1e300, 100},
        {-1.7e308, -1.7e308, 1.7e308, 300},
        {1.7e308, -1.7e308, 1.7e308, 100},
        {0, -DBL_MAX, DBL_MAX, 200},
        {1e300, 0, 1, 300 - 16 * 200},   // far above: just beyond the plot
        {-1e300, 0, 1, 300 + 16 * 200},
        {NAN, 0, 1, 200},
        {3, 2, 2, 200},                  // an axis without width
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.pixel, AxisPixel(c.value, c.bottom, c.top, 300, 200)) << c.value << " on " << c.bottom << ".." << c.top;
}

TEST(LineChart, TickTextsHaveTheDecimalsOfTheirStep)
{
    wchar_t text[32];
    const struct {
        double value, step;
        const wchar_t* expected;
    } cases[] = {
        {40, 2, L"40"}, {0.4, 0.2, L"0.4"}, {-0.25, 0.05, L"-0.25"}, {1e-17, 0.2, L"0.0"},
        {-1e-17, 0.2, L"0.0"}, {0.003, 0.001, L"0.003"}, {2e15, 5e14, L"2e+15"}, {3e-8, 1e-8, L"3e-08"},
    };
    for (const auto& test : cases) {
        TickText(test.value, test.step, text, 32);
        EXPECT_STREQ(test.expected, text) << test.value;
    }
}

TEST(LineChart, ARingKeepsTheNewestSamplesInOrder)
{
    SampleRing ring(5);
    for (int i = 0; i < 3; i++) ring.Add(i, i * 10);
    ASSERT_EQ(3u, ring.Size());
    EXPECT_EQ(0, ring.At(0).time);
    for (int i = 3; i < 8; i++) ring.Add(i, i * 10);
    ASSERT_EQ(5u, ring.Size()) << "full: the oldest made room";
    for (size_t i = 0; i < 5; i++) EXPECT_EQ(30.0 + 10.0 * (double)i, ring.At(i).value);
    EXPECT_EQ(0u, ring.FirstAtOrAfter(-1));
    EXPECT_EQ(2u, ring.FirstAtOrAfter(4.5));
    EXPECT_EQ(5u, ring.FirstAtOrAfter(100));
    ring.DropBefore(6);
    ASSERT_EQ(2u, ring.Size());
    EXPECT_EQ(6, ring.At(0).time);
    ring.DropBefore(100);
    EXPECT_EQ(0u, ring.Size());
    ring.Add(9, 1);
    EXPECT_EQ(1u, ring.Size());
    EXPECT_EQ(9, ring.At(0).time);

    // Growing keeps the order across the wrap.
    SampleRing growing(100000);
    for (int i = 0; i < 1000; i++) {
        growing.Add(i, i);
        if (i % 7 == 0) growing.DropBefore(i - 300);
    }
    for (size_t i = 1; i < growing.Size(); i++) ASSERT_EQ(growing.At(i - 1).time + 1, growing.At(i).time);
    EXPECT_EQ(999, growing.At(growing.Size() - 1).time);
}

TEST(LineChart, AColumnSummaryKeepsFirstLowHighAndLastOfEachStretch)
{
    ColumnSummary summary;
    summary.Reset(0.5, 4);  // stretches of half a second, four kept
    const double samples[][2] = {{-0.3, 5}, {0.0, 3}, {0.1, -2}, {0.2, 7}, {0.4, 1}, {0.5, 4}, {1.2, 9}};
    for (const auto& sample : samples) summary.Add(sample[0], sample[1]);
    const ColumnSummary::Column* first = summary.Find(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(3, first->first);
    EXPECT_EQ(-2, first->low);
    EXPECT_EQ(7, first->high);
    EXPECT_EQ(1, first->last);
    ASSERT_TRUE(summary.Find(1));
    EXPECT_EQ(4, summary.Find(1)->low);
    ASSERT_TRUE(summary.Find(2));
    EXPECT_EQ(9, summary.Find(2)->high);
    ASSERT_TRUE(summary.Find(-1)) << "times before zero have stretches of their own";
    EXPECT_EQ(5, summary.Find(-1)->first);
    // A stretch four further takes the place of one no longer kept.
    summary.Add(1.6, 6);
    EXPECT_TRUE(summary.Find(3));
    EXPECT_FALSE(summary.Find(-1));
    summary.Add(2.1, 6);
    EXPECT_TRUE(summary.Find(4));
    EXPECT_FALSE(summary.Find(0));
    EXPECT_FALSE(summary.Find(LLONG_MIN));
}

namespace {

// Samples of two series, a hundred a second from `from` to `to`, the time moving with them.
void Feed(LineChart& chart, double from, double to)
{
    for (int i = (int)(from * 100); i < (int)(to * 100); i++) {
        double time = i / 100.0;
        chart.AddSample(0, time, sin(time));
        chart.AddSample(1, time, time * cos(time * 3));
        if (i % 3 == 0) chart.SetNow(time);
    }
    chart.SetNow(to);
}

std::string Picture(const LineChart& chart, int width, int height)
{
    MemoryBitmap bitmap;
    if (!bitmap.Create32(width, height)) return std::string();
    RECT area = {0, 0, width, height};
    chart.Draw(bitmap.Dc(), area);
    GdiFlush();
    return std::string((const char*)bitmap.Bits(), (size_t)width * (size_t)height * 4);
}

}  // namespace

TEST(LineChart, AFrozenChartHoldsItsPictureAndSamplesWhileTheLiveMinuteGoesOn)
{
    for (int way = 0; way < 2; way++) {
        SCOPED_TRACE(way ? "a note" : "paused");
        // Two charts fed alike: one is drawn at a second width only after the long pause.
        LineChart chart, twin;
        for (LineChart* c : {&chart, &twin}) {
            c->AddSeries(L"Sine");
            c->AddSeries(L"Swing");
            Feed(*c, 0, 30);
            Picture(*c, 400, 300);  // drawn while live, as a window paints
            Feed(*c, 30, 70);
            if (way)
                c->SetNote(L"Not connected");
            else
                c->SetPaused(true);
        }
        EXPECT_FALSE(chart.Moving());
        const std::string picture = Picture(chart, 400, 300);
        const std::string narrow = Picture(twin, 250, 300);
        ASSERT_FALSE(picture.empty());
        const std::wstring text = chart.VisibleText();
        EXPECT_EQ(std::wstring::npos, text.find(L"\r\n9.99,Sine,"));
        EXPECT_NE(std::wstring::npos, text.find(L"\r\n10,Sine,")) << "the last minute before the pause";
        EXPECT_NE(std::wstring::npos, text.find(L"\r\n69.99,Swing,"));

        // Ninety seconds more: nothing shown changes, and the live samples keep to a minute.
        Feed(chart, 70, 160);
        EXPECT_TRUE(chart.VisibleText() == text) << "the copied samples";
        EXPECT_TRUE(Picture(chart, 400, 300) == picture) << "the picture";
        EXPECT_TRUE(Picture(chart, 250, 300) == narrow) << "another width: drawn from the samples it froze";
        EXPECT_LE(chart.HeldSamples(), (size_t)2 * (6001 + 6001)) << "a frozen minute and a live one";

        // Going on: the live last minute, the frozen copy gone.
        if (way)
            chart.SetNote(L"");
        else
            chart.SetPaused(false);
        EXPECT_TRUE(chart.Moving());
        std::wstring live = chart.VisibleText();
        EXPECT_EQ(std::wstring::npos, live.find(L"\r\n99.99,Sine,")) << "older than a minute";
        EXPECT_NE(std::wstring::npos, live.find(L"\r\n100,Sine,"));
        EXPECT_NE(std::wstring::npos, live.find(L"\r\n159.99,Swing,"));
        EXPECT_LE(chart.HeldSamples(), (size_t)2 * 6001);
        EXPECT_FALSE(Picture(chart, 400, 300) == picture);
    }
}

TEST(LineChart, ZoomAndPanKeepTheAnchorInPlaceAndTheViewInsideTheSpan)
{
    const TimeRange whole = {40, 100};
    const struct {
        TimeRange view;
        double anchor, factor;
        TimeRange expected;
    } zooms[] = {
        {{40, 100}, 70, 0.5, {55, 85}},     // around the middle
        {{40, 100}, 100, 0.5, {70, 100}},   // around the right edge: it stays
        {{40, 100}, 52, 0.8, {42.4, 90.4}}, // a fifth of the way in stays a fifth of the way in
        {{55, 85}, 60, 4, {40, 100}},       // out beyond the span: the whole span
        {{80, 90}, 89, 1.5, {75.5, 90.5}},
        {{90, 100}, 99, 3, {70, 100}},      // would pass the right edge: pushed back inside
        {{60, 61}, 60.5, 0.001, {60.495, 60.505}},  // no narrower than a hundredth of a second
        {{60, 70}, 30, 0.5, {60, 65}},      // an anchor outside the view counts as its edge
        {{60, 70}, 65, -1, {60, 70}},       // a factor of no size changes nothing
    };
    for (const auto& z : zooms) {
        TimeRange zoomed = ZoomRange(z.view, z.anchor, z.factor, whole, 0.01);
        EXPECT_NEAR(z.expected.left, zoomed.left, 1e-9) << z.view.left << ".." << z.view.right << " x" << z.factor;
        EXPECT_NEAR(z.expected.right, zoomed.right, 1e-9) << z.view.left << ".." << z.view.right << " x" << z.factor;
    }
    const struct {
        TimeRange view;
        double shift;
        TimeRange expected;
    } pans[] = {
        {{50, 60}, 5, {55, 65}}, {{50, 60}, -20, {40, 50}}, {{50, 60}, 100, {90, 100}}, {{30, 130}, 0, {40, 100}},
        {{50, 60}, NAN, {50, 60}},
    };
    for (const auto& p : pans) {
        TimeRange panned = PanRange(p.view, p.shift, whole);
        EXPECT_EQ(p.expected.left, panned.left) << p.view.left << " by " << p.shift;
        EXPECT_EQ(p.expected.right, panned.right) << p.view.left << " by " << p.shift;
    }
}

TEST(LineChart, SpansFromSettingsAndTheNearestSample)
{
    const struct {
        unsigned long stored;
        unsigned span;
    } spans[] = {{10, 10}, {60, 60}, {600, 600}, {3600, 3600}, {0, 60}, {61, 60}, {36000, 60}, {0xFFFFFFFFul, 60}};
    for (const auto& s : spans) EXPECT_EQ(s.span, ChartSpanOf(s.stored)) << s.stored;
    // The bound of an hour: 32 MiB a series, an hour of a thousand samples a second in it.
    EXPECT_EQ((size_t)32 << 20, SampleLimitOf(3600) * SampleRing::BytesPerSample);
    EXPECT_GE(SampleLimitOf(3600), 3600000u);
    EXPECT_EQ(120000u, SampleLimitOf(60));

    SampleRing ring(10);
    EXPECT_EQ(0u, NearestSample(ring, 5)) << "none: Size()";
    for (double time : {1.0, 2.0, 4.0, 8.0}) ring.Add(time, time * 10);
    const struct {
        double time;
        size_t index;
    } nearest[] = {{-100, 0}, {1, 0}, {1.4, 0}, {1.5, 0}, {1.6, 1}, {3.1, 2}, {6, 2}, {6.1, 3}, {1e9, 3}};
    for (const auto& n : nearest) EXPECT_EQ(n.index, NearestSample(ring, n.time)) << n.time;
}

TEST(LineChart, AnHourAtAThousandSamplesASecondKeepsItsTimesInEightBytesASample)
{
    SampleRing ring(SampleLimitOf(3600));
    const double start = 100000;  // a program that has run for a day
    long long worst = 0;
    for (long long i = 0; i < 5000000; i++) {
        double time = start + (double)i / 1000;
        ring.Add(time, (double)(i % 1000) - 500.25);
        if (i % 1000 == 0) ring.DropBefore(time - 3600);
    }
    ring.DropBefore(start + 1399.9995);
    ASSERT_EQ(3600000u, ring.Size()) << "exactly the last hour";
    // Fourteen hours later: the times count from a new base, and stay as they were.
    ring.Add(start + 5000 + 14 * 3600, 7);
    ASSERT_EQ(3600001u, ring.Size());
    EXPECT_EQ(start + 5000 + 14 * 3600, ring.At(3600000).time);
    for (size_t i = 0; i < 3600000; i += 997) {
        long long n = 1400000 + (long long)i;
        SampleRing::Sample sample = ring.At(i);
        worst = std::max(worst, (long long)(fabs(sample.time - (start + (double)n / 1000)) * 1e7));
        ASSERT_EQ((double)(n % 1000) - 500.25, sample.value) << i;
    }
    EXPECT_LE(worst, 10) << "within a microsecond (in tenths of one)";
    // Thirty hours past the oldest: it starts anew.
    ring.Add(start + 5000 + 31 * 3600, 8);
    ASSERT_EQ(1u, ring.Size());
    EXPECT_EQ(8, ring.At(0).value);
    // A value beyond a float's range is its largest.
    ring.Add(start + 5000 + 31 * 3600 + 1, -1e300);
    EXPECT_EQ(-FLT_MAX, ring.At(1).value);
}

TEST(LineChart, ALongSpanHoldsItsTimeAndAOneSampleSpikeShowsAtEveryZoom)
{
    LineChart chart;
    chart.AddSeries(L"Wave");
    chart.SetSpan(600);
    EXPECT_EQ(600, chart.Span());
    for (int i = 0; i <= 70000; i++) {
        double time = i / 100.0;
        chart.AddSample(0, time, i == 20000 ? 100 : 0);  // one sample at 200 s
        if (i % 50 == 0) chart.SetNow(time);
    }
    EXPECT_EQ(60001u, chart.HeldSamples()) << "ten minutes of a hundred a second";
    std::wstring text = chart.VisibleText();
    EXPECT_EQ(0u, text.find(L"Time (s),Item,Value\r\n100,Wave,0\r\n")) << text.substr(0, 80);
    EXPECT_NE(std::wstring::npos, text.find(L"\r\n200,Wave,100\r\n"));

    // The plot's line, below the legend: its highest pixel is the spike's top.
    auto highest = [](const std::string& picture, int width, int height) {
        for (int y = 30; y < height; y++)
            for (int x = 0; x < width; x++)
                if (!memcmp(picture.data() + ((size_t)y * width + x) * 4, "\xB4\x77\x1F", 3)) return y;
        return height;
    };
    EXPECT_LT(highest(Picture(chart, 500, 300), 500, 300), 60) << "live, the whole span";
    chart.SetPaused(true);
    for (double factor : {1.0, 0.3, 0.01, 0.001, 0.00002}) {
        chart.ShowWhole();
        ASSERT_TRUE(chart.ZoomAround(200, factor));
        TimeRange view = chart.View();
        EXPECT_NEAR(std::max(0.01, 600 * factor), view.right - view.left, 1e-6);
        EXPECT_LT(highest(Picture(chart, 500, 300), 500, 300), 60) << "zoomed to " << factor;
        // The copy follows the zoom: the spike, and nothing from outside the view.
        text = chart.VisibleText();
        EXPECT_NE(std::wstring::npos, text.find(L"\r\n200,Wave,100\r\n")) << factor;
        size_t first = text.find(L"\r\n") + 2;
        EXPECT_GE(wcstod(text.c_str() + first, nullptr), view.left - 1e-3) << factor;
    }
    // Moved away from the spike, the line lies flat at the bottom.
    ASSERT_TRUE(chart.ZoomAround(200, 1e-4));
    ASSERT_TRUE(chart.ZoomAround(200, 1000));
    ASSERT_TRUE(chart.ZoomAround(300, 0.01));
    EXPECT_GT(highest(Picture(chart, 500, 300), 500, 300), 100) << chart.View().left;
    EXPECT_EQ(std::wstring::npos, chart.VisibleText().find(L",100\r\n"));
    chart.SetPaused(false);
    EXPECT_EQ(100, chart.View().left) << "going on shows the whole span";
}
