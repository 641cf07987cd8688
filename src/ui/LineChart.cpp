#include "ui/LineChart.h"

#include <math.h>
#include <stdio.h>

#include <limits.h>

#include <algorithm>

#include "common/CsvText.h"
#include "platform/WindowObjects.h"
#include "ui/Clipboard.h"

const wchar_t LineChart::ClassName[] = L"OrvaneLineChart";
const double LineChart::Span = 60.0;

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

void SampleRing::Add(double time, double value)
{
    if (m_count == m_items.size()) {
        if (m_items.size() < m_limit) {
            // Grows in place, the oldest moved to the front.
            std::vector<Sample> larger;
            larger.reserve(std::min(m_limit, m_items.empty() ? (size_t)256 : m_items.size() * 2));
            for (size_t i = 0; i < m_count; i++) larger.push_back(At(i));
            larger.resize(larger.capacity());
            m_items.swap(larger);
            m_head = 0;
        } else {
            // Full: the oldest sample makes room.
            m_head = (m_head + 1) % m_items.size();
            m_count--;
        }
    }
    m_items[(m_head + m_count) % m_items.size()] = {time, value};
    m_count++;
}

void SampleRing::DropBefore(double time)
{
    while (m_count > 0 && At(0).time < time) {
        m_head = (m_head + 1) % m_items.size();
        m_count--;
    }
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
      m_paused(false), m_holding(false), m_heldNow(0), m_heldSeries(0), m_paints(0)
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
    // The live minute goes on while the chart is frozen, so that it holds no more than that.
    m_now = time;
    for (Series& series : m_series) series.live.samples.DropBefore(time - Span);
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
        return;
    }
    // Only the visible samples are copied; the columns as drawn, so that the picture stays.
    try {
        for (Series& series : m_series) {
            const Trace& live = series.live;
            Trace& frozen = series.frozen;
            size_t first = live.samples.FirstAtOrAfter(m_now - Span);
            frozen.samples = SampleRing(std::max((size_t)1, live.samples.Size() - first));
            for (size_t i = first; i < live.samples.Size(); i++) frozen.samples.Add(live.samples.At(i).time, live.samples.At(i).value);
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
    double pixel = Span / (double)std::max(1L, client.right - client.left);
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
    if (trace.any) label.AppendFormat(L" = %.7g", trace.latest);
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
    const double now = ShownNow(), left = now - Span;
    const size_t count = ShownSeries();

    // Each series summed up per pixel column of this width (again when the width changed).
    int columns = std::max(1L, plot.right - plot.left);
    double stretch = Span / (double)columns;
    for (size_t s = 0; s < count; s++) {
        Trace& trace = Shown(s);
        if (trace.columns.Width() == stretch && trace.columns.Count() == (size_t)columns + 4) continue;
        trace.columns.Reset(stretch, (size_t)columns + 4);
        for (size_t i = 0; i < trace.samples.Size(); i++) trace.columns.Add(trace.samples.At(i).time, trace.samples.At(i).value);
    }
    long long firstColumn = (long long)floor(left / stretch), lastColumn = (long long)floor(now / stretch);

    // The visible range of every series together.
    double low = 0, high = 0;
    bool any = false;
    for (size_t s = 0; s < count; s++) {
        for (long long k = firstColumn; k <= lastColumn; k++) {
            const ColumnSummary::Column* column = Shown(s).columns.Find(k);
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
    auto xOf = [&](double time) { return plot.left + (int)floor((time - left) / Span * width + 0.5); };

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
    int timeStep = width < 360 ? 20 : 10;
    for (int seconds = 0; seconds <= (int)Span; seconds += timeStep) {
        int x = plot.right - (int)floor(seconds / Span * width + 0.5);
        MoveToEx(dc, x, plot.top, nullptr);
        LineTo(dc, x, plot.bottom);
        if (seconds == 0)
            wcscpy(text, L"0 s");
        else
            _snwprintf(text, 64, L"-%d", seconds);
        text[63] = L'\0';
        TextAt(dc, x, plot.bottom + 4, text, (seconds == 0 ? TA_RIGHT : TA_CENTER) | TA_TOP);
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
        const Trace& trace = Shown(s);
        GdiHolder pen;
        pen.Attach(CreatePen(PS_SOLID, 2, SeriesColour((int)s)));
        SelectObject(dc, pen.Handle());
        points.clear();
        // From the column before the left edge, so that the line comes in from there.
        for (long long k = firstColumn - 1; k <= lastColumn; k++) {
            const ColumnSummary::Column* column = trace.columns.Find(k);
            if (!column) continue;
            int x = xOf(((double)k + 0.5) * stretch);
            int first = yOf(column->first), top = yOf(column->high), bottom = yOf(column->low), last = yOf(column->last);
            points.push_back({x, first});
            if (top != first) points.push_back({x, top});
            if (bottom != top) points.push_back({x, bottom});
            if (last != bottom) points.push_back({x, last});
        }
        if (points.size() == 1) {
            // One sample: a dot.
            Ellipse(dc, points[0].x - 2, points[0].y - 2, points[0].x + 3, points[0].y + 3);
        } else if (points.size() > 1) {
            Polyline(dc, points.data(), (int)points.size());
        }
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
        const wchar_t* note = !m_note.IsEmpty() ? m_note.Text() : L"Paused (Space resumes)";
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
    const double now = ShownNow(), left = now - Span;
    wchar_t number[40];
    for (size_t s = 0; s < ShownSeries(); s++) {
        const SampleRing& samples = Shown(s).samples;
        const WideString& name = m_series[s].name;
        std::wstring start;
        for (size_t i = samples.FirstAtOrAfter(left); i < samples.Size(); i++) {
            const SampleRing::Sample& sample = samples.At(i);
            if (sample.time > now) break;
            NumberText(sample.time, number, 40);
            text += number;
            text += L',';
            if (start.empty()) AppendCsvField(start, name);
            text += start;
            text += L',';
            NumberText(sample.value, number, 40);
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
        return 0;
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
        break;
    case WM_CHAR:
        if (wParam == L' ') return 0;
        break;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}
