#include "app/PlotWindow.h"

#include <propvarutil.h>
#include <windowsx.h>

#include "app/Endpoints.h"
#include "app/Resources.h"
#include "sensors/PropertyKeyNames.h"
#include "sensors/ReportNumbers.h"
#include "ui/ContextMenu.h"
#include "ui/Placement.h"
#include "ui/SettingsStore.h"

namespace {

const UINT_PTR FrameTimer = 1;
const UINT FrameInterval = 33;  // at most 30 frames a second
// With nothing moving: the samples are taken (a paused chart's live span goes on) and a
// return or a first sample is noticed, without waking the program for frames.
const UINT IdleInterval = 1000;
// Posted by the source: samples came to an idle chart, or the sensor came back.
const UINT WakeMessage = WM_APP + 1;
// The span a new plot shows, in seconds, kept in the program's key.
const wchar_t SpanValue[] = L"Plot Span";
// The span commands, in the order of ChartSpans.
const UINT FirstSpanCommand = 100;
const wchar_t* const SpanTexts[] = {L"Span: 10 Seconds", L"Span: 1 Minute", L"Span: 10 Minutes", L"Span: 1 Hour"};

}  // namespace

unsigned StoredPlotSpan()
{
    SettingsStore settings;
    settings.Open(SettingsBackend::Registry, HKEY_CURRENT_USER, ORVANE_REGISTRY_KEY);
    return ChartSpanOf(settings.ReadNumber(SpanValue, 60));
}

void StorePlotSpan(unsigned seconds)
{
    SettingsStore settings;
    settings.Open(SettingsBackend::Registry, HKEY_CURRENT_USER, ORVANE_REGISTRY_KEY);
    settings.WriteNumber(SpanValue, ChartSpanOf(seconds));
}

PlotSource::PlotSource(const GUID& id, const wchar_t* only, KeyNameCache& names)
    : m_id(id), m_names(names), m_gone(0), m_wake(0), m_window(nullptr), m_message(0)
{
    m_only.Assign(only ? only : L"");
    m_lock.Initialise();
    QueryPerformanceFrequency(&m_frequency);
    QueryPerformanceCounter(&m_start);
}

double PlotSource::Now() const
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (double)(now.QuadPart - m_start.QuadPart) / (double)(m_frequency.QuadPart ? m_frequency.QuadPart : 1);
}

void PlotSource::OnReport(SensorRecord* record, ISensorDataReport* report, const FILETIME&)
{
    if (!IsEqualGUID(record->id, m_id) || !report) return;
    // A report of a record that has not left, after the sensor left: it came back. A report
    // that the record which left began before may still end here; that is no return. (Gone
    // is read first: it is set only after that record was marked.)
    bool back = false;
    if (m_gone && !record->Left()) {
        InterlockedExchange(&m_gone, 0);
        back = true;
        // Should this record leave meanwhile, its departure stands.
        if (record->Left()) {
            InterlockedExchange(&m_gone, 1);
            back = false;
        }
    }
    double time = Now();
    IPortableDeviceValues* values = nullptr;
    DWORD count = 0;
    if (FAILED(report->GetSensorValues(nullptr, &values)) || !values) {
        // The return is news even without numbers.
        if (back && m_window) PostMessageW(m_window, m_message, 0, 0);
        return;
    }
    if (FAILED(values->GetCount(&count))) count = 0;
    WideString name;
    bool queued = false;
    m_lock.Enter();
    try {
        ForEachNumber(values, count, [&](const PROPERTYKEY& key, double number) {
            int series = -2;
            for (const auto& known : m_keys)
                if (SameKey(known.first, key)) series = known.second;
            if (series == -2) {
                // A key seen for the first time: plotted when it is the one asked for.
                m_names.Name(key, name);
                series = m_only.IsEmpty() || m_only.Equals(name) ? (int)m_seriesNames.size() : -1;
                m_keys.push_back({key, series});
                if (series >= 0) m_seriesNames.push_back(name);
            }
            if (series >= 0 && m_waiting.size() < MostWaiting) {
                m_waiting.push_back({series, time, number});
                queued = true;
            }
        });
    } catch (...) {
        // Without memory this report is not plotted; the next one may be.
    }
    m_lock.Leave();
    values->Release();
    if (m_window && (back || (queued && InterlockedExchange(&m_wake, 0)))) PostMessageW(m_window, m_message, 0, 0);
}

void PlotSource::SetWindow(HWND window, UINT message)
{
    m_message = message;
    m_window = window;
}

void PlotSource::OnLeave(SensorRecord* record)
{
    if (IsEqualGUID(record->id, m_id)) InterlockedExchange(&m_gone, 1);
}

void PlotSource::Take(std::vector<Sample>& samples, size_t known, std::vector<WideString>& names)
{
    samples.clear();
    names.clear();
    m_lock.Enter();
    samples.swap(m_waiting);
    for (size_t i = known; i < m_seriesNames.size(); i++) names.push_back(m_seriesNames[i]);
    m_lock.Leave();
}

PlotWindow::PlotWindow(ReportFeed& feed, const GUID& id, const wchar_t* sensorName, const wchar_t* only)
    : m_feed(feed), m_source(id, only, feed.Names()), m_cascade(0), m_interval(0), m_listening(false), m_gone(false)
{
    m_sensorName.Assign(sensorName);
    m_only.Assign(only ? only : L"");
}

PlotWindow::~PlotWindow()
{
    if (m_listening) m_feed.Remove(&m_source);
    m_chart.Detach();
}

HWND PlotWindow::Open(HINSTANCE instance, HWND owner, int cascade)
{
    m_cascade = cascade;
    if (!LineChart::Register(instance)) return nullptr;
    return CreateModeless(instance, IDD_PLOT, DialogFlags::Modeless, owner);
}

int PlotWindow::OnInitDialog()
{
    SetIcons(IDI_APPLICATION_ICON);
    ShowTitle();
    m_chart.Attach(Item(IDC_CHART));
    m_chart.SetSpan(StoredPlotSpan());
    m_frame.SetUp(*this, m_api, {{IDC_CHART, AnchorFlags::StretchWidth | AnchorFlags::StretchHeight}}, 240, 160,
                  HKEY_CURRENT_USER, ORVANE_REGISTRY_KEY, L"Plot");
    CascadeWindow(m_window, m_cascade);
    m_source.SetWindow(m_window, WakeMessage);
    m_feed.Add(&m_source);
    m_listening = true;
    Tick();
    ShowWindow(m_window, SW_SHOW);
    SetFocus(Item(IDC_CHART));
    return 2;
}

int PlotWindow::CanClose(INT_PTR)
{
    KillTimer(m_window, FrameTimer);
    if (m_listening) m_feed.Remove(&m_source);
    m_listening = false;
    m_frame.Save();
    m_chart.Detach();
    return 1;
}

void PlotWindow::Tick()
{
    try {
        m_source.Take(m_taken, (size_t)m_chart.SeriesCount(), m_names);
    } catch (...) {
        return;
    }
    for (const WideString& name : m_names) m_chart.AddSeries(name);
    for (const PlotSource::Sample& sample : m_taken) m_chart.AddSample(sample.series, sample.time, sample.value);
    // The edge moves first: a chart that freezes now holds the samples just taken.
    m_chart.SetNow(m_source.Now());
    // A sensor that left keeps its curve where it ended; one that comes back goes on.
    if (m_gone != m_source.Gone()) {
        m_gone = !m_gone;
        m_chart.SetNote(m_gone ? L"Not connected: the sensor left" : L"");
        ShowTitle();
    }
    m_chart.Refresh();
    // An empty live chart is woken by its first sample; a frozen one waits for Space or a return.
    m_source.WakeOnSample(!m_chart.Moving() && !m_chart.Frozen());
    UINT interval = m_chart.Moving() ? FrameInterval : IdleInterval;
    if (interval != m_interval && SetTimer(m_window, FrameTimer, interval, nullptr)) m_interval = interval;
}

void PlotWindow::ShowTitle()
{
    m_title.Format(L"Plot of %ls", m_sensorName.Text());
    if (!m_only.IsEmpty()) m_title.AppendFormat(L": %ls", m_only.Text());
    if (m_gone) m_title.Append(L" (Not connected)");
    SetText(m_title);
}

int PlotWindow::OnCommand(int id, WPARAM wParam, LPARAM lParam)
{
    // Paused or resumed: the frames start or stop at once.
    if (id == IDC_CHART && HIWORD(wParam) == LineChart::PausedNotification) {
        Tick();
        return 1;
    }
    return DialogBase::OnCommand(id, wParam, lParam);
}

INT_PTR PlotWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (m_frame.Handle(message, wParam, lParam)) return 1;
    switch (message) {
    case WM_TIMER:
        if (wParam == FrameTimer) {
            Tick();
            return 1;
        }
        break;
    case WakeMessage:
        Tick();
        return 1;
    case WM_CONTEXTMENU:
        if ((HWND)wParam == m_chart.Window()) {
            POINT point = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            if (lParam == -1) {
                // From the keyboard: at the chart's top left corner.
                point = {8, 8};
                ClientToScreen(m_chart.Window(), &point);
            }
            std::vector<MenuItem> items;
            UINT current = 0;
            for (size_t i = 0; i < 4; i++) {
                items.push_back({FirstSpanCommand + (UINT)i, SpanTexts[i], true});
                if (m_chart.Span() == (double)ChartSpans[i]) current = FirstSpanCommand + (UINT)i;
            }
            UINT command = TrackContextMenu(m_window, point, items, current);
            if (command >= FirstSpanCommand && command < FirstSpanCommand + 4) {
                unsigned span = ChartSpans[command - FirstSpanCommand];
                m_chart.SetSpan(span);
                StorePlotSpan(span);
                Tick();
            }
            return 1;
        }
        break;
    default:
        break;
    }
    return DialogBase::OnMessage(message, wParam, lParam);
}
