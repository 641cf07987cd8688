#include "ui/LineChart.h"

#include <windowsx.h>

#include <float.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <limits.h>

#include <algorithm>

#include "common/CsvText.h"
#include "platform/WindowObjects.h"
#include "ui/Clipboard.h"

const wchar_t LineChart::ClassName[] = L"OrvaneLineChart";
const unsigned ChartSpans[4] = {10, 60, 600, 3600};

namespace {

// Distinct colours, the darker ones first, for lines on white.
const COLORREF Palette[] = {RGB(31, 119, 180), RGB(214, 39, 40),  RGB(44, 160, 44),   RGB(255, 127, 14),
                            RGB(148, 103, 189), RGB(140, 86, 75), RGB(227, 119, 194), RGB(23, 190, 207),
                            RGB(127, 127, 127), RGB(188, 189, 34)};
const int PaletteSize = (int)(sizeof(Palette) / sizeof(Palette[0]));
const COLORREF GridColour = RGB(225, 225, 225);
const COLORREF AxisColour = RGB(120, 120, 120);

// A number as short as it can be written and read back, "." for the decimal point.
void NumberText(double value, wchar_t* text, int capacity)
{
    if (!FormatInvariantNumber(value, text, capacity, false) && capacity > 0) text[0] = L'\0';
}

// A time as kept (to a tenth of a millisecond): "12.3456", "10".
void TimeText(double time, wchar_t* text, int capacity)
{
    if (!isfinite(time) || fabs(time) >= 1e12) {
        NumberText(time, text, capacity);
        return;
    }
    _snwprintf(text, (size_t)capacity, L"%.4f", time);
    text[capacity - 1] = L'\0';
    size_t length = wcslen(text);
    while (length > 0 && text[length - 1] == L'0') text[--length] = L'\0';
    if (length > 0 && text[length - 1] == L'.') text[--length] = L'\0';
    if (wcscmp(text, L"-0") == 0) wcscpy(text, L"0");
}

// A value as kept (a float): the fewest digits that read back as the same float.
void ValueText(double value, wchar_t* text, int capacity)
{
    if (!isfinite(value)) {
        NumberText(value, text, capacity);
        return;
    }
    for (int digits = 6; digits <= 9; digits++) {
        _snwprintf(text, (size_t)capacity, L"%.*g", digits, value);
        text[capacity - 1] = L'\0';
        if ((float)wcstod(text, nullptr) == (float)value) break;
    }
}

void TextAt(HDC dc, int x, int y, const wchar_t* text, UINT align)
{
    SetTextAlign(dc, align);
    TextOutW(dc, x, y, text, (int)wcslen(text));
}

}  // namespace

namespace {

AxisTicks UnscaledTicks(double low, double high, int most)
{
    AxisTicks ticks = {0, 1, 2};
    if (high - low < 1e-12 * (fabs(low) + fabs(high)) || high == low) {
        // No width: one unit around the value, or a tenth of its size.
        double half = low == 0 ? 1 : fabs(low) * 0.1;
        low -= half;
        high += half;
    }
    double raw = (high - low) / (double)(most - 1);
    double power = pow(10.0, floor(log10(raw)));
    // The smallest round step that needs no more marks than allowed; a ratio within a
    // billionth of a whole number counts as whole (0.001 / 0.001 may not give exactly 1).
    for (int round = 0; round < 4; round++, power *= 10) {
        for (double factor : {1.0, 2.0, 5.0}) {
            double step = factor * power;
            double first = floor(low / step + 1e-9) * step;
            double last = ceil(high / step - 1e-9) * step;
            int count = (int)floor((last - first) / step + 0.5) + 1;
            if (count <= most) {
                ticks.first = first;
                ticks.step = step;
                ticks.count = count < 2 ? 2 : count;
                return ticks;
            }
        }
    }
    return ticks;
}

}  // namespace

AxisTicks RoundTicks(double low, double high, int most)
{
    AxisTicks ticks = {0, 1, 2};
    if (most < 2) most = 2;
    if (!isfinite(low) || !isfinite(high)) return ticks;
    if (high < low) std::swap(low, high);
    // Near the largest doubles a width or a mark beyond the data overflows: the marks are
    // found for the data made smaller, then made as large again.
    const double Shrink = 1e10;
    bool huge = fabs(low) > 1e290 || fabs(high) > 1e290;
    ticks = huge ? UnscaledTicks(low / Shrink, high / Shrink, most) : UnscaledTicks(low, high, most);
    if (!huge) return ticks;
    // Round marks beyond the largest double do not exist: those inside it stay.
    int firstMark = 0, lastMark = ticks.count - 1;
    auto mark = [&](int i) { return TickValue(ticks, i) * Shrink; };
    while (lastMark - firstMark > 1 && !isfinite(mark(firstMark))) firstMark++;
    while (lastMark - firstMark > 1 && !isfinite(mark(lastMark))) lastMark--;
    AxisTicks scaled = {mark(firstMark), ticks.step * Shrink, lastMark - firstMark + 1};
    if (!isfinite(scaled.first) || !isfinite(TickValue(scaled, scaled.count - 1))) scaled = {-1e308, 1e308, 3};
    return scaled;
}

double TickValue(const AxisTicks& ticks, int index)
{
    // Halves: the first mark plus the whole span may pass the largest double on the way to
    // a last mark that is below it.
    return (ticks.first / 2 + ticks.step / 2 * index) * 2;
}

int AxisPixel(double value, double bottom, double top, int bottomPixel, int height)
{
    // Halves keep the differences of any two doubles finite.
    double span = top / 2 - bottom / 2;
    double fraction = span > 0 ? (value / 2 - bottom / 2) / span : 0.5;
    if (!(fraction == fraction)) fraction = 0.5;
    // Far outside the plot a line only has to leave it: drawing needs no more.
    const double Beyond = 16.0;
    if (fraction > Beyond) fraction = Beyond;
    if (fraction < -Beyond) fraction = -Beyond;
    return bottomPixel - (int)floor(fraction * (double)height + 0.5);
}

void TickText(double value, double step, wchar_t* text, int capacity)
{
    int decimals = 0;
    if (step > 0 && step < 1) decimals = (int)ceil(-log10(step) - 1e-9);
    if (decimals > 12) decimals = 12;
    // Marks are whole multiples of the step: a value within a hundredth of a step of zero is zero.
    if (fabs(value) < step * 1e-2) value = 0;
    if (fabs(value) >= 1e15 || decimals > 6) {
        // Very large or very fine marks: the number's own shortest text ("2e+15", "1e-08").
        NumberText(value, text, capacity);
        return;
    }
    _snwprintf(text, (size_t)capacity, L"%.*f", decimals, value);
    text[capacity - 1] = L'\0';
}

namespace {

// Tenths of a millisecond from the base beyond which the base moves, and beyond which the
// oldest sample is too old to keep beside a new one.
const double RebaseBeyond = (double)(1 << 29);
const double KeepWithin = (double)(1 << 30);

}  // namespace

void SampleRing::Add(double time, double value)
{
    if (m_count == m_items.size()) {
        if (m_items.size() < m_limit) {
            // Grows in place, the oldest moved to the front.
            std::vector<Stored> larger;
            larger.reserve(std::min(m_limit, m_items.empty() ? (size_t)256 : m_items.size() * 2));
            for (size_t i = 0; i < m_count; i++) larger.push_back(m_items[(m_head + i) % m_items.size()]);
            larger.resize(larger.capacity());
            m_items.swap(larger);
            m_head = 0;
        } else {
            // Full: the oldest sample makes room.
            m_head = (m_head + 1) % m_items.size();
            m_count--;
        }
    }
    double ticks = floor((time - m_base) * 10000.0 + 0.5);
    if (m_count > 0 && !(fabs(ticks) < RebaseBeyond)) {
        Rebase();
        ticks = floor((time - m_base) * 10000.0 + 0.5);
        if (!(fabs(ticks) < KeepWithin)) m_count = 0;
    }
    if (m_count == 0) {
        m_base = time;
        ticks = 0;
    }
    float stored = (float)value;
    if (value > FLT_MAX && isfinite(value)) stored = FLT_MAX;
    if (value < -FLT_MAX && isfinite(value)) stored = -FLT_MAX;
    m_items[(m_head + m_count) % m_items.size()] = {(int)ticks, stored};
    m_count++;
}

void SampleRing::Rebase()
{
    // In whole ticks: every time stays what it was, to far below a tick.
    int shift = m_items[m_head].ticks;
    for (size_t i = 0; i < m_count; i++) m_items[(m_head + i) % m_items.size()].ticks -= shift;
    m_base += (double)shift / 10000.0;
}

void SampleRing::DropBefore(double time)
{
    while (m_count > 0 && At(0).time < time) {
        m_head = (m_head + 1) % m_items.size();
        m_count--;
    }
}

void SampleRing::SetLimit(size_t limit)
{
    m_limit = limit ? limit : 1;
    if (m_items.size() <= m_limit) return;
    // Smaller than it is: the newest are kept, in as much memory as they need.
    size_t kept = std::min(m_count, m_limit);
    std::vector<Stored> smaller;
    smaller.reserve(kept);
    for (size_t i = m_count - kept; i < m_count; i++) smaller.push_back(m_items[(m_head + i) % m_items.size()]);
    m_items.swap(smaller);
    m_head = 0;
    m_count = kept;
}

void SampleRing::CopyTail(const SampleRing& from, size_t first)
{
    size_t count = first < from.m_count ? from.m_count - first : 0;
    std::vector<Stored> items;
    items.reserve(count);
    for (size_t i = first; i < from.m_count; i++) items.push_back(from.m_items[(from.m_head + i) % from.m_items.size()]);
    m_items.swap(items);
    m_base = from.m_base;
    m_head = 0;
    m_count = count;
    m_limit = count ? count : 1;
}

size_t SampleRing::FirstAtOrAfter(double time) const
{
    size_t low = 0, high = m_count;
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        if (At(middle).time < time)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

size_t NearestSample(const SampleRing& samples, double time)
{
    size_t count = samples.Size();
    if (count == 0) return 0;
    size_t after = samples.FirstAtOrAfter(time);
    if (after == count) return count - 1;
    if (after == 0) return 0;
    return time - samples.At(after - 1).time <= samples.At(after).time - time ? after - 1 : after;
}

TimeRange PanRange(TimeRange view, double shift, TimeRange whole)
{
    double width = std::min(view.right - view.left, whole.right - whole.left);
    if (!(width > 0)) return whole;
    double left = view.left + (isfinite(shift) ? shift : 0);
    if (left + width > whole.right) left = whole.right - width;
    if (left < whole.left) left = whole.left;
    return {left, left + width};
}

TimeRange ZoomRange(TimeRange view, double anchor, double factor, TimeRange whole, double narrowest)
{
    double width = view.right - view.left, most = whole.right - whole.left;
    if (!(width > 0) || !(factor > 0) || !isfinite(factor)) return PanRange(view, 0, whole);
    // Where the anchor lies across the view stays where it lies across the new one.
    double fraction = (anchor - view.left) / width;
    if (!(fraction >= 0)) fraction = 0;
    if (fraction > 1) fraction = 1;
    double wanted = width * factor;
    if (wanted < narrowest) wanted = narrowest;
    if (wanted > most) wanted = most;
    double left = view.left + fraction * width - fraction * wanted;
    return PanRange({left, left + wanted}, 0, whole);
}

unsigned ChartSpanOf(unsigned long seconds)
{
    for (unsigned span : ChartSpans)
        if (seconds == span) return span;
    return 60;
}

size_t SampleLimitOf(unsigned seconds)
{
    return std::min((size_t)seconds * 2000, (size_t)1 << 22);
}

void ColumnSummary::Reset(double width, size_t count)
{
    m_width = width > 0 ? width : 1;
    Column empty = {LLONG_MIN, 0, 0, 0, 0};
    m_columns.assign(count ? count : 1, empty);
}

void ColumnSummary::Add(double time, double value)
{
    if (m_columns.empty()) return;
    long long index = IndexOf(time);
    size_t count = m_columns.size();
    Column& column = m_columns[(size_t)(((index % (long long)count) + (long long)count) % (long long)count)];
    if (column.index != index) {
        column = {index, value, value, value, value};
        return;
    }
    if (value < column.low) column.low = value;
    if (value > column.high) column.high = value;
    column.last = value;
}

const ColumnSummary::Column* ColumnSummary::Find(long long index) const
{
    if (m_columns.empty() || index == LLONG_MIN) return nullptr;
    size_t count = m_columns.size();
    const Column& column = m_columns[(size_t)(((index % (long long)count) + (long long)count) % (long long)count)];
    return column.index == index ? &column : nullptr;
}

bool LineChart::Register(HINSTANCE instance)
{
    WNDCLASSEXW kind;
    ZeroMemory(&kind, sizeof(kind));
    kind.cbSize = sizeof(kind);
    if (GetClassInfoExW(instance, ClassName, &kind)) return true;
    kind.cbSize = sizeof(kind);
    kind.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
    kind.lpfnWndProc = WindowProc;
    kind.hInstance = instance;
    kind.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    kind.lpszClassName = ClassName;
    return RegisterClassExW(&kind) != 0;
}

LineChart::LineChart()
    : m_window(nullptr), m_now(0), m_paintedNow(-1), m_changed(true), m_samplesAdded(false), m_paintedMoving(false),
      m_paused(false), m_holding(false), m_heldNow(0), m_heldSeries(0), m_paints(0), m_span(60), m_zoomed(false),
      m_view{0, 0}, m_cursor(-1), m_dragging(false), m_dragX(0), m_dragView{0, 0}, m_plot{0, 0, 0, 0}
{
}

LineChart::~LineChart()
{
    Detach();
}

int LineChart::Attach(HWND window)
{
    wchar_t kind[64] = L"";
    if (!window || !GetClassNameW(window, kind, 64) || wcscmp(kind, ClassName) != 0) return 0;
    Detach();
    m_window = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, (LONG_PTR)this);
    InvalidateRect(window, nullptr, FALSE);
    return 1;
}

void LineChart::Detach()
{
    if (m_window) SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
    m_window = nullptr;
}

int LineChart::AddSeries(const wchar_t* name)
{
    Series series;
    series.name.Assign(name);
    series.live.samples.SetLimit(SampleLimitOf((unsigned)m_span));
    m_series.push_back(std::move(series));
    // A frozen chart shows only the series it had.
    if (!m_holding) m_changed = true;
    return (int)m_series.size() - 1;
}

COLORREF LineChart::SeriesColour(int series) const
{
    return Palette[(series < 0 ? 0 : series) % PaletteSize];
}

void LineChart::AddSample(int series, double time, double value)
{
    if (series < 0 || series >= (int)m_series.size() || !(value == value)) return;
    Trace& target = m_series[(size_t)series].live;
    target.samples.Add(time, value);
    if (target.columns.Count() > 0) target.columns.Add(time, value);
    target.latest = value;
    // The first sample of a series changes the legend's layout: at once. A frozen chart
    // shows none of it.
    if (!target.any && !m_holding) m_changed = true;
    target.any = true;
    if (!m_holding) m_samplesAdded = true;
}

void LineChart::SetNow(double time)
{
    // The live span goes on while the chart is frozen, so that it holds no more than that.
    m_now = time;
    for (Series& series : m_series) series.live.samples.DropBefore(time - m_span);
}

void LineChart::SetSpan(unsigned seconds)
{
    double span = (double)ChartSpanOf(seconds);
    if (span == m_span) return;
    m_span = span;
    for (Series& series : m_series) {
        series.live.samples.SetLimit(SampleLimitOf((unsigned)span));
        series.live.samples.DropBefore(m_now - span);
    }
    m_zoomed = false;
    Changed();
}

void LineChart::Changed()
{
    m_changed = true;
    if (m_window) InvalidateRect(m_window, nullptr, FALSE);
}

TimeRange LineChart::View() const
{
    return m_holding && m_zoomed ? m_view : Whole();
}

void LineChart::SetView(TimeRange view)
{
    m_view = view;
    m_zoomed = view.right - view.left < m_span * (1 - 1e-9);
    Changed();
}

double LineChart::TimeAt(int x) const
{
    TimeRange view = View();
    double width = (double)(m_plot.right - m_plot.left);
    if (!(width > 0)) return view.right;
    double fraction = std::min(1.0, std::max(0.0, (x - m_plot.left) / width));
    return view.left + fraction * (view.right - view.left);
}

bool LineChart::ZoomAt(int x, double factor)
{
    return ZoomAround(TimeAt(x), factor);
}

bool LineChart::ZoomAround(double time, double factor)
{
    if (!m_holding) return false;
    // No narrower than a hundredth of a second.
    SetView(ZoomRange(View(), time, factor, Whole(), 0.01));
    return true;
}

bool LineChart::Pan(double pixels)
{
    if (!m_holding) return false;
    TimeRange view = View();
    double width = (double)std::max(1L, m_plot.right - m_plot.left);
    SetView(PanRange(view, pixels / width * (view.right - view.left), Whole()));
    return true;
}

void LineChart::ShowWhole()
{
    if (!m_zoomed) return;
    m_zoomed = false;
    Changed();
}

void LineChart::SetCursor(int x)
{
    if (x == m_cursor) return;
    m_cursor = x;
    Changed();
}

void LineChart::SetNote(const wchar_t* note)
{
    if (m_note.Equals(note ? note : L"")) return;
    m_note.Assign(note ? note : L"");
    Hold();
}

void LineChart::SetPaused(bool paused)
{
    if (m_paused == paused) return;
    m_paused = paused;
    Hold();
}

void LineChart::Hold()
{
    m_changed = true;
    if (m_window) InvalidateRect(m_window, nullptr, FALSE);
    if (Frozen() == m_holding) return;
    if (m_holding) {
        // Going on: the copies go, their memory with them.
        for (Series& series : m_series) series.frozen = Trace();
        m_holding = false;
        m_zoomed = false;
        m_dragging = false;
        return;
    }
    // Only the visible samples are copied; the columns as drawn, so that the picture stays.
    try {
        for (Series& series : m_series) {
            const Trace& live = series.live;
            Trace& frozen = series.frozen;
            frozen.samples.CopyTail(live.samples, live.samples.FirstAtOrAfter(m_now - m_span));
            frozen.columns = live.columns;
            frozen.latest = live.latest;
            frozen.any = live.any;
        }
    } catch (...) {
        // Without the memory for a copy the chart stays live.
        for (Series& series : m_series) series.frozen = Trace();
        return;
    }
    m_holding = true;
    m_heldNow = m_now;
    m_heldSeries = m_series.size();
}

bool LineChart::Moving() const
{
    if (Frozen()) return false;
    for (const Series& series : m_series)
        if (series.live.samples.Size() > 0) return true;
    return false;
}

size_t LineChart::HeldSamples() const
{
    size_t held = 0;
    for (const Series& series : m_series) held += series.live.samples.Size() + series.frozen.samples.Size();
    return held;
}

void LineChart::Refresh()
{
    if (!m_window) return;
    RECT client;
    GetClientRect(m_window, &client);
    double pixel = m_span / (double)std::max(1L, client.right - client.left);
    // A curve moves a pixel every `pixel` seconds (and the last one that scrolled out needs
    // one more paint to go): new samples in between change only the newest column and the
    // legend, which may wait a tenth of a second. A frozen or empty chart has nothing to do.
    double since = fabs(m_now - m_paintedNow);
    bool moved = (Moving() || m_paintedMoving) && since >= pixel;
    bool samplesWaited = m_samplesAdded && since >= 0.1;
    if (!m_changed && !moved && !samplesWaited) return;
    InvalidateRect(m_window, nullptr, FALSE);
}

void LineChart::LegendLabel(size_t series, WideString& label) const
{
    label.Assign(m_series[series].name);
    const Trace& trace = Shown(series);
    if (m_cursor >= m_plot.left && m_cursor <= m_plot.right && m_plot.right > m_plot.left) {
        // The sample nearest to the cursor, with its time.
        size_t nearest = NearestSample(trace.samples, TimeAt(m_cursor));
        if (nearest >= trace.samples.Size()) {
            label.Append(L": no sample");
            return;
        }
        const SampleRing::Sample sample = trace.samples.At(nearest);
        wchar_t value[40], time[40];
        ValueText(sample.value, value, 40);
        TimeText(sample.time, time, 40);
        label.AppendFormat(L" = %ls at %ls s", value, time);
        return;
    }
    if (trace.any) label.AppendFormat(L" = %.7g", trace.latest);
}

std::wstring LineChart::LegendText() const
{
    std::wstring text;
    WideString label;
    for (size_t s = 0; s < ShownSeries(); s++) {
        LegendLabel(s, label);
        if (s) text += L"\r\n";
        text += label.Text();
    }
    return text;
}

int LineChart::LayOutLegend(HDC dc, int left, int right, std::vector<POINT>* places) const
{
    TEXTMETRICW metrics;
    GetTextMetricsW(dc, &metrics);
    int x = left, lines = 1;
    WideString label;
    for (size_t s = 0; s < ShownSeries(); s++) {
        LegendLabel(s, label);
        SIZE size = {0, 0};
        GetTextExtentPoint32W(dc, label, label.Length(), &size);
        int width = 20 + size.cx;
        // An entry that does not fit goes to the next line, unless it starts one.
        if (x > left && x + width > right) {
            x = left;
            lines++;
        }
        if (places) places->push_back({x, (lines - 1) * (metrics.tmHeight + 2)});
        x += width + 16;
    }
    return lines;
}

RECT LineChart::PlotArea(HDC dc, const RECT& area, int& legendHeight) const
{
    TEXTMETRICW metrics;
    GetTextMetricsW(dc, &metrics);
    int line = metrics.tmHeight;
    SIZE widest = {0, 0};
    GetTextExtentPoint32W(dc, L"-000000.000", 11, &widest);
    RECT plot = area;
    plot.left += widest.cx + 10;
    plot.right -= 16;
    legendHeight = LayOutLegend(dc, plot.left, plot.right, nullptr) * (line + 2) + 6;
    plot.top += legendHeight + 6;
    plot.bottom -= line + 10;
    if (plot.right < plot.left + 10) plot.right = plot.left + 10;
    if (plot.bottom < plot.top + 10) plot.bottom = plot.top + 10;
    return plot;
}

void LineChart::Draw(HDC dc, const RECT& area) const
{
    HFONT font = m_window ? (HFONT)SendMessageW(m_window, WM_GETFONT, 0, 0) : nullptr;
    if (!font) font = (HFONT)GetStockObject(DEFAULT_GUI_FONT);
    HGDIOBJ oldFont = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    GdiHolder background;
    background.CreateSolidBrush(GetSysColor(COLOR_WINDOW));
    FillRect(dc, &area, (HBRUSH)background.Handle());

    int legendHeight = 0;
    RECT plot = PlotArea(dc, area, legendHeight);
    m_plot = plot;
    const TimeRange view = View();
    const double now = ShownNow(), left = view.left, right = view.right, shown = right - left;
    const bool whole = !(m_holding && m_zoomed);
    const size_t count = ShownSeries();

    // Each series summed up per pixel column of this width: the whole span as its samples
    // come (again when the width or the span changed), a zoomed view once per place.
    int columns = std::max(1L, plot.right - plot.left);
    double stretch = shown / (double)columns;
    long long firstColumn = (long long)floor(left / stretch), lastColumn = (long long)floor(right / stretch);
    auto summary = [&](size_t s) -> const ColumnSummary& { return whole ? Shown(s).columns : Shown(s).zoomed; };
    for (size_t s = 0; s < count; s++) {
        Trace& trace = Shown(s);
        ColumnSummary& target = whole ? trace.columns : trace.zoomed;
        if (target.Width() == stretch && target.Count() == (size_t)columns + 4 && (whole || trace.zoomedFrom == firstColumn - 1))
            continue;
        target.Reset(stretch, (size_t)columns + 4);
        size_t i = 0, end = trace.samples.Size();
        if (!whole) {
            // Only the samples of the columns drawn, from the one before the left edge.
            trace.zoomedFrom = firstColumn - 1;
            i = trace.samples.FirstAtOrAfter((double)(firstColumn - 1) * stretch);
            end = trace.samples.FirstAtOrAfter((double)(lastColumn + 1) * stretch);
        }
        for (; i < end; i++) {
            const SampleRing::Sample sample = trace.samples.At(i);
            target.Add(sample.time, sample.value);
        }
    }

    // The visible range of every series together.
    double low = 0, high = 0;
    bool any = false;
    for (size_t s = 0; s < count; s++) {
        for (long long k = firstColumn; k <= lastColumn; k++) {
            const ColumnSummary::Column* column = summary(s).Find(k);
            if (!column) continue;
            if (!any || column->low < low) low = column->low;
            if (!any || column->high > high) high = column->high;
            any = true;
        }
    }
    int most = std::max(2, (int)((plot.bottom - plot.top) / 30) + 1);
    AxisTicks ticks = RoundTicks(any ? low : 0, any ? high : 1, std::min(most, 11));
    double bottomValue = ticks.first, topValue = TickValue(ticks, ticks.count - 1);
    double width = (double)(plot.right - plot.left);
    auto yOf = [&](double value) { return AxisPixel(value, bottomValue, topValue, plot.bottom, plot.bottom - plot.top); };
    auto xOf = [&](double time) { return plot.left + (int)floor((time - left) / shown * width + 0.5); };

    // Grid, marks and their texts.
    GdiHolder gridPen, axisPen;
    gridPen.Attach(CreatePen(PS_SOLID, 1, GridColour));
    axisPen.Attach(CreatePen(PS_SOLID, 1, AxisColour));
    HGDIOBJ oldPen = SelectObject(dc, gridPen.Handle());
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    TEXTMETRICW metrics;
    GetTextMetricsW(dc, &metrics);
    wchar_t text[64];
    for (int i = 0; i < ticks.count; i++) {
        double value = TickValue(ticks, i);
        int y = yOf(value);
        MoveToEx(dc, plot.left, y, nullptr);
        LineTo(dc, plot.right, y);
        TickText(value, ticks.step, text, 64);
        TextAt(dc, plot.left - 6, y - metrics.tmHeight / 2, text, TA_RIGHT | TA_TOP);
    }
    // Time marks in seconds before the right edge of the whole span, the last with its unit.
    AxisTicks times = RoundTicks(left - now, right - now, std::min(11, std::max(2, (int)(width / 60) + 1)));
    int lastMark = -1;
    for (int i = 0; i < times.count; i++)
        if (TickValue(times, i) >= left - now - times.step * 1e-6 && TickValue(times, i) <= right - now + times.step * 1e-6)
            lastMark = i;
    for (int i = 0; i <= lastMark; i++) {
        double seconds = TickValue(times, i);
        if (seconds < left - now - times.step * 1e-6) continue;
        int x = xOf(now + seconds);
        MoveToEx(dc, x, plot.top, nullptr);
        LineTo(dc, x, plot.bottom);
        TickText(seconds, times.step, text, 58);
        if (i == lastMark) wcscat(text, L" s");
        TextAt(dc, x, plot.bottom + 4, text, (x >= plot.right - 8 ? TA_RIGHT : TA_CENTER) | TA_TOP);
    }
    SelectObject(dc, axisPen.Handle());
    MoveToEx(dc, plot.left, plot.top, nullptr);
    LineTo(dc, plot.left, plot.bottom);
    LineTo(dc, plot.right, plot.bottom);

    // The lines: within each pixel column only its first, lowest, highest and last points
    // are drawn, however many samples fall into it.
    int saved = SaveDC(dc);
    IntersectClipRect(dc, plot.left, plot.top, plot.right + 1, plot.bottom + 1);
    std::vector<POINT> points;
    for (size_t s = 0; s < count; s++) {
        GdiHolder pen;
        pen.Attach(CreatePen(PS_SOLID, 2, SeriesColour((int)s)));
        SelectObject(dc, pen.Handle());
        points.clear();
        // From the column before the left edge, so that the line comes in from there.
        for (long long k = firstColumn - 1; k <= lastColumn; k++) {
            const ColumnSummary::Column* column = summary(s).Find(k);
            if (!column) continue;
            int x = xOf(((double)k + 0.5) * stretch);
            int first = yOf(column->first), top = yOf(column->high), bottom = yOf(column->low), last = yOf(column->last);
            points.push_back({x, first});
            if (top != first) points.push_back({x, top});
            if (bottom != top) points.push_back({x, bottom});
            if (last != bottom) points.push_back({x, last});
        }
        if (!whole) {
            // Zoomed in: the line comes in from the sample before the view and goes on to
            // the one after it, cut a width beyond the view's edge.
            const SampleRing& samples = Shown(s).samples;
            size_t before = samples.FirstAtOrAfter((double)(firstColumn - 1) * stretch);
            size_t after = samples.FirstAtOrAfter((double)(lastColumn + 1) * stretch);
            // The point at `edge` on the line from (time, value) to an inner point.
            auto cut = [&](double time, double value, double innerTime, int innerY, double edge) {
                double fraction = innerTime != time ? (edge - time) / (innerTime - time) : 0;
                int y = yOf(value);
                return POINT{xOf(edge), y + (int)floor((double)(innerY - y) * fraction + 0.5)};
            };
            auto timeOf = [&](const POINT& point) { return left + (double)(point.x - plot.left) / width * shown; };
            if (before > 0 && after < samples.Size() && points.empty()) {
                SampleRing::Sample a = samples.At(before - 1), b = samples.At(after);
                POINT end = {xOf(std::min(b.time, right + shown)), yOf(b.value)};
                if (b.time > right + shown) end = cut(a.time, a.value, b.time, yOf(b.value), right + shown);
                points.push_back(cut(a.time, a.value, b.time, yOf(b.value), std::max(a.time, left - shown)));
                points.push_back(end);
            } else if (!points.empty()) {
                if (before > 0) {
                    SampleRing::Sample a = samples.At(before - 1);
                    POINT in = points.front();
                    points.insert(points.begin(), cut(a.time, a.value, timeOf(in), in.y, std::max(a.time, left - shown)));
                }
                if (after < samples.Size()) {
                    SampleRing::Sample b = samples.At(after);
                    POINT in = points.back();
                    points.push_back(cut(b.time, b.value, timeOf(in), in.y, std::min(b.time, right + shown)));
                }
            }
        }
        if (points.size() == 1) {
            // One sample: a dot.
            Ellipse(dc, points[0].x - 2, points[0].y - 2, points[0].x + 3, points[0].y + 3);
        } else if (points.size() > 1) {
            Polyline(dc, points.data(), (int)points.size());
        }
        SelectObject(dc, axisPen.Handle());
    }
    // The cursor: a dotted line across the plot.
    if (m_cursor >= plot.left && m_cursor <= plot.right) {
        GdiHolder cursorPen;
        cursorPen.Attach(CreatePen(PS_DOT, 1, RGB(0, 0, 0)));
        SelectObject(dc, cursorPen.Handle());
        MoveToEx(dc, m_cursor, plot.top, nullptr);
        LineTo(dc, m_cursor, plot.bottom + 1);
        SelectObject(dc, axisPen.Handle());
    }
    RestoreDC(dc, saved);

    // The legend: a stroke of each colour, the name and the latest value, in lines.
    std::vector<POINT> places;
    LayOutLegend(dc, plot.left, plot.right, &places);
    WideString label;
    for (size_t s = 0; s < count && s < places.size(); s++) {
        int x = places[s].x, y = area.top + 4 + places[s].y;
        GdiHolder swatch;
        swatch.CreateSolidBrush(SeriesColour((int)s));
        RECT mark = {x, y + metrics.tmHeight / 2 - 2, x + 16, y + metrics.tmHeight / 2 + 2};
        FillRect(dc, &mark, (HBRUSH)swatch.Handle());
        LegendLabel(s, label);
        TextAt(dc, x + 20, y, label, TA_LEFT | TA_TOP);
    }
    if (m_paused || !m_note.IsEmpty()) {
        const wchar_t* note = !m_note.IsEmpty() ? m_note.Text()
                              : m_zoomed         ? L"Paused, zoomed (Home shows all, Space resumes)"
                                                 : L"Paused (Space resumes)";
        SetTextColor(dc, RGB(160, 0, 0));
        TextAt(dc, plot.right - 4, plot.top + 4, note, TA_RIGHT | TA_TOP);
    }
    SelectObject(dc, oldPen);
    SelectObject(dc, oldFont);
}

void LineChart::Paint()
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(m_window, &paint);
    RECT client;
    GetClientRect(m_window, &client);
    // Drawn off screen, then shown at once: no flicker however often it repaints.
    if (m_buffer.Width() != client.right || m_buffer.Height() != client.bottom)
        m_buffer.Create32(client.right, client.bottom);
    if (m_buffer.Dc()) {
        Draw(m_buffer.Dc(), client);
        if (GetFocus() == m_window) {
            RECT focus = client;
            InflateRect(&focus, -1, -1);
            DrawFocusRect(m_buffer.Dc(), &focus);
        }
        BitBlt(dc, 0, 0, client.right, client.bottom, m_buffer.Dc(), 0, 0, SRCCOPY);
    } else {
        Draw(dc, client);
    }
    EndPaint(m_window, &paint);
    m_changed = false;
    m_samplesAdded = false;
    m_paintedNow = m_now;
    m_paintedMoving = Moving();
    m_paints++;
}

std::wstring LineChart::VisibleText() const
{
    std::wstring text = L"Time (s),Item,Value\r\n";
    const TimeRange view = View();
    wchar_t number[40];
    for (size_t s = 0; s < ShownSeries(); s++) {
        const SampleRing& samples = Shown(s).samples;
        const WideString& name = m_series[s].name;
        std::wstring start;
        for (size_t i = samples.FirstAtOrAfter(view.left); i < samples.Size(); i++) {
            const SampleRing::Sample sample = samples.At(i);
            if (sample.time > view.right) break;
            TimeText(sample.time, number, 40);
            text += number;
            text += L',';
            if (start.empty()) AppendCsvField(start, name);
            text += start;
            text += L',';
            ValueText(sample.value, number, 40);
            text += number;
            text += L"\r\n";
        }
    }
    return text;
}

int LineChart::Copy()
{
    if (!m_window) return 0;
    RECT client;
    GetClientRect(m_window, &client);
    MemoryBitmap picture;
    if (!picture.Create32(client.right, client.bottom)) return 0;
    Draw(picture.Dc(), client);
    GdiFlush();
    try {
        // A bottom-up device-independent bitmap, as every reader of the clipboard takes it.
        size_t row = (size_t)client.right * 4;
        std::vector<BYTE> dib(sizeof(BITMAPINFOHEADER) + row * (size_t)client.bottom);
        BITMAPINFOHEADER* header = (BITMAPINFOHEADER*)dib.data();
        header->biSize = sizeof(BITMAPINFOHEADER);
        header->biWidth = client.right;
        header->biHeight = client.bottom;
        header->biPlanes = 1;
        header->biBitCount = 32;
        header->biCompression = BI_RGB;
        const BYTE* pixels = (const BYTE*)picture.Bits();
        for (LONG y = 0; y < client.bottom; y++)
            memcpy(dib.data() + sizeof(BITMAPINFOHEADER) + row * (size_t)(client.bottom - 1 - y), pixels + row * (size_t)y,
                   row);
        return PutOnClipboard(m_window, VisibleText(), dib.data(), dib.size());
    } catch (...) {
        return 0;
    }
}

LRESULT CALLBACK LineChart::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    LineChart* chart = (LineChart*)GetWindowLongPtrW(window, GWLP_USERDATA);
    switch (message) {
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT:
        if (chart) {
            chart->Paint();
            return 0;
        }
        break;
    case WM_GETDLGCODE:
        return DLGC_WANTCHARS | DLGC_WANTARROWS | (lParam && ((MSG*)lParam)->wParam == VK_SPACE ? DLGC_WANTMESSAGE : 0);
    case WM_LBUTTONDOWN:
        SetFocus(window);
        // Paused: dragging moves the view.
        if (chart && chart->m_holding) {
            chart->m_dragging = true;
            chart->m_dragX = GET_X_LPARAM(lParam);
            chart->m_dragView = chart->View();
            SetCapture(window);
        }
        return 0;
    case WM_LBUTTONUP:
        if (chart && chart->m_dragging) {
            chart->m_dragging = false;
            ReleaseCapture();
        }
        return 0;
    case WM_CAPTURECHANGED:
        if (chart) chart->m_dragging = false;
        break;
    case WM_LBUTTONDBLCLK:
        if (chart) chart->ShowWhole();
        return 0;
    case WM_MOUSEMOVE:
        if (chart) {
            int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
            if (chart->m_dragging && chart->m_holding) {
                const TimeRange& from = chart->m_dragView;
                double width = (double)std::max(1L, chart->m_plot.right - chart->m_plot.left);
                chart->SetView(PanRange(from, (chart->m_dragX - x) / width * (from.right - from.left), chart->Whole()));
            }
            const RECT& plot = chart->m_plot;
            bool inside = x >= plot.left && x <= plot.right && y >= plot.top && y <= plot.bottom;
            chart->SetCursor(inside ? x : -1);
            chart->m_leave.Track(window);
            return 0;
        }
        break;
    case WM_MOUSELEAVE:
        if (chart) chart->SetCursor(-1);
        return 0;
    case WM_MOUSEWHEEL:
        if (chart) {
            // A notch forward zooms in by a fifth around the pointer.
            POINT point = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            ScreenToClient(window, &point);
            chart->ZoomAt(point.x, pow(0.8, (double)GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA));
            return 0;
        }
        break;
    case WM_GETTEXTLENGTH:
        if (chart) return (LRESULT)chart->LegendText().size();
        break;
    case WM_GETTEXT:
        // The legend, for those that read a window's text.
        if (chart && wParam > 0 && lParam) {
            std::wstring legend = chart->LegendText();
            size_t copied = std::min(legend.size(), (size_t)wParam - 1);
            memcpy((wchar_t*)lParam, legend.c_str(), copied * sizeof(wchar_t));
            ((wchar_t*)lParam)[copied] = L'\0';
            return (LRESULT)copied;
        }
        break;
    case SpanMessage:
        return chart ? (LRESULT)chart->m_span : 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        InvalidateRect(window, nullptr, FALSE);
        break;
    case WM_SIZE:
        if (chart) chart->m_changed = true;
        InvalidateRect(window, nullptr, FALSE);
        break;
    case PaintCountMessage:
        return chart ? chart->m_paints : 0;
    case WM_KEYDOWN:
        if (!chart) break;
        if (wParam == VK_SPACE) {
            chart->SetPaused(!chart->m_paused);
            // The owner's clock may run slowly while the chart stands still.
            SendMessageW(GetParent(window), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(window), PausedNotification), (LPARAM)window);
            return 0;
        }
        if (wParam == 'C' && (GetKeyState(VK_CONTROL) & 0x8000) && !(GetKeyState(VK_MENU) & 0x8000)) {
            chart->Copy();
            return 0;
        }
        {
            // Paused: + and - zoom around the cursor (or the middle), the arrows pan by a
            // tenth of the width, Home shows the whole span.
            const RECT& plot = chart->m_plot;
            int middle = chart->m_cursor >= 0 ? chart->m_cursor : (plot.left + plot.right) / 2;
            double tenth = (double)(plot.right - plot.left) / 10;
            bool done = false;
            if (wParam == VK_OEM_PLUS || wParam == VK_ADD) done = chart->ZoomAt(middle, 0.5);
            if (wParam == VK_OEM_MINUS || wParam == VK_SUBTRACT) done = chart->ZoomAt(middle, 2.0);
            if (wParam == VK_LEFT) done = chart->Pan(-tenth);
            if (wParam == VK_RIGHT) done = chart->Pan(tenth);
            if (wParam == VK_HOME && chart->m_holding) {
                chart->ShowWhole();
                done = true;
            }
            if (done) return 0;
        }
        break;
    case WM_CHAR:
        if (wParam == L' ') return 0;
        break;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}
