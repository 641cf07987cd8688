// A live line chart: named series of numbers over the last span (10 s to an hour), a y
// axis that scales itself with round ticks, a time axis in seconds and a legend with each
// series' latest value, or its sample nearest to the pointer. It knows nothing of where
// its numbers come from: its owner hands it samples and tells it the time.
#pragma once

#include <windows.h>

#include <limits.h>
#include <math.h>

#include <string>
#include <vector>

#include "common/WideString.h"
#include "platform/WindowObjects.h"
#include "ui/Hyperlink.h"

// Round marks for an axis from `low` to `high`: a step of 1, 2 or 5 times a power of ten,
// the first mark at or below `low` and the last at or above `high`, at most `most` marks
// (at least 2). A range without width gets one around its value. Any finite range is
// covered, as far as round marks exist among the doubles.
struct AxisTicks {
    double first;
    double step;
    int count;
};
AxisTicks RoundTicks(double low, double high, int most);
// Mark `index` of `ticks`, its last one at count - 1, without overflow on the way.
double TickValue(const AxisTicks& ticks, int index);
// The pixel row of `value` on an axis from `bottom` (at `bottomPixel`) to `top` (`height`
// pixels above it), for any doubles: values far outside the axis give rows a little beyond
// the plot, never an overflow.
int AxisPixel(double value, double bottom, double top, int bottomPixel, int height);
// The text of a mark: as many decimals as the step needs, "-0" written as "0".
void TickText(double value, double step, wchar_t* text, int capacity);

// The samples of one series, oldest first; the oldest go when it is full. Each is kept in
// 8 bytes: its time in whole tenths of a millisecond from a base that the ring moves on when
// the newest is 2^29 of them (15 hours) past it, and its value as a float (finite values
// beyond a float's range are kept as its largest). A sample 2^30 tenths of a millisecond
// (30 hours) past the oldest one starts the ring anew. A ring of `limit` samples never
// holds more than limit * 8 bytes of them.
class SampleRing {
public:
    struct Sample {
        double time;
        double value;
    };
    static const size_t BytesPerSample = 8;
    explicit SampleRing(size_t limit = 120000) : m_base(0), m_head(0), m_count(0), m_limit(limit ? limit : 1) {}

    void Add(double time, double value);
    // Forgets the samples older than `time`.
    void DropBefore(double time);
    // At most `limit` samples from now on; the oldest go when there are more.
    void SetLimit(size_t limit);
    // The samples of `from` from its index `first` on, exactly as it keeps them.
    void CopyTail(const SampleRing& from, size_t first);
    size_t Size() const { return m_count; }
    Sample At(size_t index) const
    {
        const Stored& stored = m_items[(m_head + index) % m_items.size()];
        return {m_base + (double)stored.ticks / 10000.0, (double)stored.value};
    }
    // The first index whose time is at or after `time` (Size() when none is).
    size_t FirstAtOrAfter(double time) const;

private:
    struct Stored {
        int ticks;  // tenths of a millisecond after m_base
        float value;
    };
    void Rebase();
    std::vector<Stored> m_items;
    double m_base;
    size_t m_head;
    size_t m_count;
    size_t m_limit;
};

// The index of the sample of `samples` nearest in time to `time` (the earlier of two as
// near), or Size() when there is none.
size_t NearestSample(const SampleRing& samples, double time);

// A stretch of time shown across a chart.
struct TimeRange {
    double left;
    double right;
};
// `view` made `factor` times as wide (below 1: zoomed in) with the time `anchor` staying at
// the same place across it, no narrower than `narrowest` and kept inside `whole`.
TimeRange ZoomRange(TimeRange view, double anchor, double factor, TimeRange whole, double narrowest);
// `view` moved by `shift` seconds, kept inside `whole`.
TimeRange PanRange(TimeRange view, double shift, TimeRange whole);
// The spans a chart offers, in seconds: 10 s, 1 min, 10 min and 1 h.
extern const unsigned ChartSpans[4];
// A span kept as a number of seconds: one of ChartSpans, any other number the minute.
unsigned ChartSpanOf(unsigned long seconds);
// The most samples a series keeps for a span: two thousand a second, up to 2^22 (1165 a
// second over the hour), so 160 KB for 10 s, 960 KB for a minute, 9.6 MB for 10 minutes
// and 32 MiB for an hour, at SampleRing::BytesPerSample each.
size_t SampleLimitOf(unsigned seconds);

// The samples of a series summed up per stretch of time, one pixel column's worth: the
// first, lowest, highest and last value of each of the last `count` stretches. A chart
// then draws a minute of a fast sensor with a few points per column, not every sample.
class ColumnSummary {
public:
    struct Column {
        long long index;  // which stretch: floor(time / width)
        double first, low, high, last;
    };
    ColumnSummary() : m_width(0) {}
    // Forgets everything; stretches of `width` seconds, `count` of them kept.
    void Reset(double width, size_t count);
    double Width() const { return m_width; }
    size_t Count() const { return m_columns.size(); }
    // Samples come in time order.
    void Add(double time, double value);
    long long IndexOf(double time) const { return (long long)floor(time / m_width); }
    // The stretch `index`, or null when no sample fell into it or it is no longer kept.
    const Column* Find(long long index) const;

private:
    std::vector<Column> m_columns;
    double m_width;
};

class LineChart {
public:
    // The window class of the control, for templates: CONTROL "", id, "OrvaneLineChart", ...
    static const wchar_t ClassName[];
    // Answered with the span in whole seconds.
    static const UINT SpanMessage = WM_USER + 0x101;
    // Answered with the number of times the chart painted itself: lets a watcher see that
    // a chart with nothing to show costs nothing.
    static const UINT PaintCountMessage = WM_USER + 0x100;
    // Sent to the parent as the notification code of a WM_COMMAND when Space paused or
    // resumed the chart.
    static const WORD PausedNotification = 1;

    static bool Register(HINSTANCE instance);

    LineChart();
    ~LineChart();
    LineChart(const LineChart&) = delete;
    LineChart& operator=(const LineChart&) = delete;

    // Takes over a window of the class. Answers 1, or 0 when it is none.
    int Attach(HWND window);
    void Detach();
    HWND Window() const { return m_window; }

    // Adds a series and answers its index; it takes the next colour.
    int AddSeries(const wchar_t* name);
    int SeriesCount() const { return (int)m_series.size(); }
    COLORREF SeriesColour(int series) const;
    // A sample of a series at `time` (seconds, on the owner's clock).
    void AddSample(int series, double time, double value);
    // Moves the live right edge to `time` and drops the live samples that fall out of view.
    void SetNow(double time);
    // Seconds the chart shows, up to its right edge (one of ChartSpans).
    void SetSpan(unsigned seconds);
    double Span() const { return m_span; }
    // A short note over the chart ("Not connected"); empty for none. The chart then holds still.
    void SetNote(const wchar_t* note);
    void SetPaused(bool paused);
    bool Paused() const { return m_paused; }
    // Paused or noted: the chart shows what it showed at that moment, however long it lasts,
    // while samples go on into the live span that it shows again when it goes on.
    bool Frozen() const { return m_paused || !m_note.IsEmpty(); }
    // Live with samples in view: the curve moves with the time.
    bool Moving() const;
    // Every sample the chart holds, live and frozen.
    size_t HeldSamples() const;
    // Repaints when what it would draw changed since the last paint: a moving curve (or the
    // last one that scrolled out) moved by a pixel, a note or a new series came, or samples
    // came and a tenth of a second passed.
    void Refresh();

    // The stretch of time shown: the whole span, or while frozen the part zoomed into.
    TimeRange View() const;
    // While frozen: zooms by `factor` around the time at `x` (client pixels), pans by
    // `pixels`, or shows the whole span again. Answers whether the chart was frozen.
    bool ZoomAt(int x, double factor);
    bool ZoomAround(double time, double factor);
    bool Pan(double pixels);
    void ShowWhole();
    // The time axis' vertical cursor at client pixel `x`; a negative `x` hides it.
    void SetCursor(int x);
    // The legend as shown: one line per series.
    std::wstring LegendText() const;
    // The visible samples as "Time (s),Item,Value" lines.
    std::wstring VisibleText() const;
    // Puts the chart as a bitmap and its visible samples as text on the clipboard.
    int Copy();
    // Draws the whole chart into `dc` over `area`.
    void Draw(HDC dc, const RECT& area) const;

private:
    // What is drawn of a series.
    struct Trace {
        SampleRing samples;
        ColumnSummary columns;  // made again when the chart's width or span changes
        ColumnSummary zoomed;   // of the zoomed view, made again when it moves
        long long zoomedFrom = LLONG_MIN;  // its first stretch
        double latest = 0;
        bool any = false;
    };
    struct Series {
        WideString name;
        Trace live;
        Trace frozen;  // the live trace's visible part when the chart froze
    };
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Paint();
    // Takes the frozen copy when the chart freezes, lets it go when it goes on.
    void Hold();
    size_t ShownSeries() const { return m_holding ? m_heldSeries : m_series.size(); }
    Trace& Shown(size_t series) const { return m_holding ? m_series[series].frozen : m_series[series].live; }
    double ShownNow() const { return m_holding ? m_heldNow : m_now; }
    // The time at client pixel `x` of the last drawn plot, inside the view.
    double TimeAt(int x) const;
    void Changed();
    // While holding: shows `view` (a part of the span, or all of it).
    void SetView(TimeRange view);
    TimeRange Whole() const { return {ShownNow() - m_span, ShownNow()}; }
    // Where the plot area lies in a client rectangle, its legend height included.
    RECT PlotArea(HDC dc, const RECT& area, int& legendHeight) const;
    // The legend's entries between `left` and `right`: where each starts (x, and y from the
    // legend's top) when `places` is given; answers the number of lines.
    int LayOutLegend(HDC dc, int left, int right, std::vector<POINT>* places) const;
    void LegendLabel(size_t series, WideString& label) const;

    HWND m_window;
    // Mutable: drawing sums the samples up anew for a width it has not drawn before.
    mutable std::vector<Series> m_series;
    MemoryBitmap m_buffer;  // kept from paint to paint, made again for a new size
    double m_now;
    double m_paintedNow;
    bool m_changed;       // what is drawn changed beyond new samples
    bool m_samplesAdded;  // samples came since the last paint
    bool m_paintedMoving; // the last paint showed a moving curve
    bool m_paused;
    bool m_holding;       // the series' frozen traces are what is shown
    double m_heldNow;     // the right edge when the chart froze
    size_t m_heldSeries;  // the series there were then
    LONG m_paints;
    WideString m_note;
    double m_span;
    bool m_zoomed;        // while holding: m_view is a part of the span
    TimeRange m_view;
    int m_cursor;         // client x of the cursor, -1 for none
    bool m_dragging;
    MouseLeaveTracker m_leave;  // the cursor goes when the pointer leaves
    int m_dragX;
    TimeRange m_dragView;
    mutable RECT m_plot;  // the plot area of the last drawing
};
