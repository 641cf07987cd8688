// Measures the viewer against baselines measured in the same run. Every figure comes from
// several rounds that alternate baseline and subject; the median is reported with the
// spread of the rounds and the load the rest of the machine put on it meanwhile.
//   viewer_bench rebuild                   a full tree rebuild (100 sensors x 30 values)
//                                          against inserting the same rows into a plain
//                                          tree view, in the same process
//   viewer_bench stream <sensors> <ms>     sensors reporting every <ms> milliseconds for
//                                          10 s: CPU per wall second of the viewer above a
//                                          client that only counts the same events; the
//                                          viewer's private memory over the 10 s
//   viewer_bench startup <program> <client> <base>
//                                          from process start to the first paint of a filled
//                                          tree, against a client that does the same platform
//                                          work before an empty tree dialog, and a dialog
//                                          program with one empty tree view; private memory
//                                          after start; where the viewer's time goes
// The sensor platform simulator must be registered; the bench writes its scenario beside
// itself and points the simulator at it (the start-up rounds use its demo world).
#include <windows.h>
#include <commctrl.h>
#include <psapi.h>
#include <sensorsapi.h>
#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <math.h>
#include <string>
#include <vector>

#include "app/Endpoints.h"
#include "app/MainDialog.h"
#include "app/Resources.h"
#include "app/SensorTree.h"
#include "common/ComApartment.h"
#include "common/Timing.h"
#include "sensors/ReportLines.h"

namespace {

// Builds a path in the folder of the running executable by keeping the module path up to and
// including its last backslash and appending `name`; "C:\b\viewer_bench.exe" with "bench.scenario"
// gives "C:\b\bench.scenario". With no backslash, npos + 1 wraps to 0 and only `name` is returned.
std::wstring BesideProgram(const wchar_t* name)
{
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    return folder.substr(0, folder.find_last_of(L'\\') + 1) + name;
}

void WriteScenario(int sensors, int values, int interval)
{
    std::string text;
    for (int s = 0; s < sensors; s++) {
        char line[200];
        // Sensor s gets s as six hex digits after "7B" in its ID and a three-digit name: sensor 5
        // becomes {7B000005-1111-2222-3333-444444444444} and "Sensor 005". Stream rebuilds the
        // same IDs from 0x7B000000 + s, so the two must keep this shape.
        snprintf(line, sizeof(line), "sensor {7B%06X-1111-2222-3333-444444444444}\nname \"Sensor %03d\"\n", s, s);
        text += line;
        // An interval of 0 writes no interval entry, as the rebuild and format scenarios do.
        if (interval) {
            snprintf(line, sizeof(line), "interval %d\n", interval);
            text += line;
        }
        for (int v = 0; v < values; v++) {
            // Every value shares one key GUID with property id v + 2, so values 0..29 get ids
            // 2..31. The two numbers after the 5 grow with v: value 3 gets 730 and 3.
            snprintf(line, sizeof(line), "value {8E4F0B31-9C1D-4E3A-A1B2-C3D4E5F60718},%d r8 sine 5 %d %d\n", v + 2,
                     700 + v * 10, v);
            text += line;
        }
    }
    std::wstring path = BesideProgram(L"bench.scenario");
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, text.data(), (DWORD)text.size(), &written, nullptr);
    CloseHandle(file);
    // Set only after the file is closed, so a process started afterwards never sees a half-written
    // scenario.
    SetEnvironmentVariableW(L"SENSORSIM_SCENARIO", path.c_str());
}

// The median of a set of rounds, its middle half and its whole range.
struct Spread {
    // All five stay 0 when there were no rounds, so an empty set prints as zeros rather than
    // failing.
    double median = 0, lowQuarter = 0, highQuarter = 0, low = 0, high = 0;
};

// Linear interpolation between the two sorted values around position q * (n - 1). With four values
// and q = 0.5, at = 1.5, so the result is sorted[1] + 0.5 * (sorted[2] - sorted[1]). The vector
// must not be empty; SpreadOf checks that before calling.
double Quantile(const std::vector<double>& sorted, double q)
{
    double at = q * (double)(sorted.size() - 1);
    size_t below = (size_t)at;
    // Covers q = 1 and a single value: at lands on the last index, and there is no next value to
    // interpolate toward.
    if (below + 1 >= sorted.size()) return sorted.back();
    return sorted[below] + (at - (double)below) * (sorted[below + 1] - sorted[below]);
}

// Takes the values by copy so that sorting leaves the caller's vector in round order.
Spread SpreadOf(std::vector<double> values)
{
    Spread spread;
    if (values.empty()) return spread;
    std::sort(values.begin(), values.end());
    spread.median = Quantile(values, 0.5);
    spread.lowQuarter = Quantile(values, 0.25);
    spread.highQuarter = Quantile(values, 0.75);
    spread.low = values.front();
    spread.high = values.back();
    return spread;
}

// "median (middle half q1..q3, all low..high)"
std::string Figure(const Spread& spread, const char* format)
{
    // Each number is printed with the same `format`, so one format fixes the precision of the
    // median, quartiles and range alike.
    char median[32], q1[32], q3[32], low[32], high[32], text[200];
    snprintf(median, sizeof(median), format, spread.median);
    snprintf(q1, sizeof(q1), format, spread.lowQuarter);
    snprintf(q3, sizeof(q3), format, spread.highQuarter);
    snprintf(low, sizeof(low), format, spread.low);
    snprintf(high, sizeof(high), format, spread.high);
    snprintf(text, sizeof(text), "%s (middle half %s..%s, all %s..%s)", median, q1, q3, low, high);
    return text;
}

// A figure is only as good as its rounds. The target counts as met or missed when the
// middle half of the rounds lies on one side of it; and a figure says so when its rounds
// scatter wider than the gap it measures (its distance from `neutral`: no difference).
std::string Verdict(const Spread& spread, double target, double neutral)
{
    // "Met" needs even the upper quartile at or under the target. With a target of 1.20, quartiles
    // 1.10..1.25 straddle it and give "not decided".
    std::string text;
    if (spread.highQuarter <= target)
        text = "target met";
    else if (spread.lowQuarter > target)
        text = "target missed";
    else
        text = "rounds on both sides of the target: not decided";
    // Compares the middle half's width with the median's distance from `neutral`. A ratio with
    // median 1.05 against neutral 1.0 and quartiles 1.01..1.09 has width 0.08 > 0.05, so the note
    // is appended.
    if (spread.highQuarter - spread.lowQuarter > fabs(spread.median - neutral))
        text += "; the rounds scatter wider than the gap measured";
    return text;
}

// Joins the two 32-bit halves into one count of 100-ns units.
ULONGLONG FileTimeValue(const FILETIME& time)
{
    return ((ULONGLONG)time.dwHighDateTime << 32) | time.dwLowDateTime;
}

// Kernel plus user time of the process, turned from 100-ns units into microseconds. Returns 0 when
// the times cannot be read.
ULONGLONG ProcessCpuMicroseconds(HANDLE process = GetCurrentProcess())
{
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return (FileTimeValue(kernel) + FileTimeValue(user)) / 10;
}

// Busy time of all processors of the machine (kernel time includes the idle time).
ULONGLONG MachineBusyMicroseconds()
{
    FILETIME idle, kernel, user;
    if (!GetSystemTimes(&idle, &kernel, &user)) return 0;
    // The sums are in 100-ns units; dividing by 10 gives microseconds, like
    // ProcessCpuMicroseconds, so LoadMeter can subtract one from the other.
    return (FileTimeValue(kernel) + FileTimeValue(user) - FileTimeValue(idle)) / 10;
}

// Private memory of a process in bytes. The EX structure is passed through the base pointer with
// its own size so that PrivateUsage is filled in.
SIZE_T PrivateBytes(HANDLE process = GetCurrentProcess())
{
    PROCESS_MEMORY_COUNTERS_EX counters = {};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(process, (PROCESS_MEMORY_COUNTERS*)&counters, sizeof(counters));
    // Some systems leave the private count empty; the page-file count is the same figure.
    return counters.PrivateUsage ? counters.PrivateUsage : counters.PagefileUsage;
}

// What the rest of the machine did during a measurement: processors busy outside this
// process, as a share of one processor.
class LoadMeter {
public:
    // Takes the snapshot that OtherCores measures from; it must be called first, or OtherCores
    // counts from zero.
    void Start()
    {
        m_busy = MachineBusyMicroseconds();
        m_own = ProcessCpuMicroseconds();
        m_wall = TickCount64();
    }
    double OtherCores() const
    {
        // Wall time since Start, turned from milliseconds into microseconds to match the CPU
        // counters.
        double wall = (double)(TickCount64() - m_wall) * 1000.0;
        // Machine busy time minus this process's own CPU. Over 2000 ms of wall time, 1,000,000 µs
        // of other busy time gives 0.5 of a core.
        double other = (double)(MachineBusyMicroseconds() - m_busy) - (double)(ProcessCpuMicroseconds() - m_own);
        // A negative difference, from counters that moved unevenly, or no elapsed time gives 0
        // rather than a negative load.
        return wall > 0 && other > 0 ? other / wall : 0.0;
    }

private:
    // Machine busy µs, own CPU µs and tick count, all taken at Start.
    ULONGLONG m_busy = 0, m_own = 0, m_wall = 0;
};

// Processor count as GetSystemInfo reports it, printed beside the load so a load figure can be
// read against the machine's size.
unsigned ProcessorCount()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors;
}

// One figure for all load samples collected during a bench, whichever program each came from.
void PrintLoad(const std::vector<double>& load)
{
    printf("  machine: %u processors; other load during the rounds %s of a core\n", ProcessorCount(),
           Figure(SpreadOf(load), "%.2f").c_str());
}

// Posted from OnInitDialog so that the bench starts from the dialog's own message loop, after
// initialisation has finished.
const UINT RunBench = WM_APP + 1;

// The viewer's main dialog run as a bench subject: after the base initialisation it posts RunBench
// to itself, runs either the rebuild comparison or a streaming measurement, then closes. That lets
// RunModal return and the process end. Rebuilds uses the viewer's own tree; Phases and
// FillPlainTree build their own tree views beside it.
class BenchDialog : public MainDialog {
public:
    // `extra`: 1 records every report to a file, 2 plots the first sensor's numbers, 3 opens
    // the properties window (and so the measured section) of each of `sensors` sensors, 4
    // only starts the report feed (its own sinks on every sensor) with a listener that
    // does nothing.
    BenchDialog(bool stream, const wchar_t* out, int extra = 0, int sensors = 0)
        : m_stream(stream), m_out(out), m_extra(extra), m_sensors(sensors)
    {
    }

    // The base initialisation runs first, so the viewer's tree is already built when the posted
    // RunBench arrives.
    int OnInitDialog() override
    {
        int result = MainDialog::OnInitDialog();
        PostMessageW(m_window, RunBench, 0, 0);
        return result;
    }
    // Notifications from the Phases copy go to its TreeList so its rows are drawn as the viewer
    // draws them. Anything unhandled from that tree returns 0 rather than reaching the base
    // dialog, which does not know the copy.
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_NOTIFY && m_phaseList && ((NMHDR*)lParam)->hwndFrom == m_phaseList->Tree()) {
            LRESULT result = 0;
            if (m_phaseList->HandleNotify(m_window, wParam, (NMHDR*)lParam, &result)) return (INT_PTR)result;
            return 0;
        }
        // The bench runs inside this handler, so the dialog's loop is busy until it ends; Stream
        // pumps messages itself meanwhile.
        if (message == RunBench) {
            if (m_stream)
                Stream();
            else
                Rebuilds();
            // Closing ends RunModal, and wmain then returns.
            Close(0);
            return 1;
        }
        return MainDialog::OnMessage(message, wParam, lParam);
    }

private:
    // Times the viewer's full rebuild, painted, against inserting the same texts into a plain tree
    // view of the same size and font. The two take turns over 21 rounds and a ratio is kept for
    // each round. Afterwards Phases breaks the rebuild into its steps.
    void Rebuilds()
    {
        HWND tree = Item(IDC_SENSOR_TREE);
        // The rows as the viewer made them, to insert the very same texts in the baseline.
        std::vector<std::pair<int, std::wstring>> rows = {{0, Text(tree, TreeView_GetRoot(tree))}};
        for (HTREEITEM sensor = TreeView_GetChild(tree, TreeView_GetRoot(tree)); sensor;
             sensor = TreeView_GetNextSibling(tree, sensor)) {
            rows.push_back({1, Text(tree, sensor)});
            for (HTREEITEM value = TreeView_GetChild(tree, sensor); value; value = TreeView_GetNextSibling(tree, value))
                rows.push_back({2, Text(tree, value)});
        }
        std::vector<double> viewer, bare, ratios, load;
        RECT rect;
        GetWindowRect(tree, &rect);
        // The window rectangle is in screen coordinates. Mapping its two corners into the dialog's
        // client area places the plain tree exactly over the viewer's.
        MapWindowPoints(nullptr, m_window, (POINT*)&rect, 2);
        HWND plain = CreateWindowExW(0, WC_TREEVIEWW, L"", WS_CHILD | WS_VISIBLE | WS_BORDER | TVS_HASBUTTONS,
                                     rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, m_window,
                                     nullptr, m_instance, nullptr);
        // The same font as the viewer's tree: text widths are measured for every row.
        SendMessageW(plain, WM_SETFONT, (WPARAM)SendMessageW(tree, WM_GETFONT, 0, 0), FALSE);
        // Hidden until its turn, so each round paints only one tree at a time in the same place.
        ShowWindow(plain, SW_HIDE);
        // 21 rounds; round 0 is dropped, leaving 20 per figure.
        for (int round = 0; round < 21; round++) {
            LoadMeter meter;
            meter.Start();
            // Baseline and subject take turns, the baseline first in even rounds.
            double times[2] = {0, 0};
            for (int turn = 0; turn < 2; turn++) {
                // In odd rounds the subject runs on turn 0; in even rounds on turn 1. Round 0 thus
                // runs the baseline first, round 1 the viewer first.
                bool subject = (turn == 0) == (round % 2 == 1);
                Stopwatch watch;
                if (subject) {
                    watch.Start();
                    RebuildTree();
                    // The paint is forced inside the timed span, so the viewer's time includes
                    // drawing its rows.
                    UpdateWindow(tree);
                    watch.Stop();
                    times[0] = (double)watch.Microseconds() / 1000.0;
                    continue;
                }
                // The trees swap visibility outside the timing. The plain tree's paint of its old
                // contents also happens here, untimed.
                ShowWindow(tree, SW_HIDE);
                ShowWindow(plain, SW_SHOW);
                UpdateWindow(plain);
                double steps[4];
                FillPlainTree(plain, rows, steps);
                // The baseline time is the sum of FillPlainTree's four steps, covering what the
                // viewer's rebuild does.
                times[1] = steps[0] + steps[1] + steps[2] + steps[3];
                ShowWindow(plain, SW_HIDE);
                // The viewer's tree is shown and painted again, untimed, so its next turn starts
                // from a painted tree, as a real rebuild would.
                ShowWindow(tree, SW_SHOW);
                UpdateWindow(tree);
            }
            load.push_back(meter.OtherCores());
            // The load sample is kept even for the warm-up round; only the times are dropped.
            if (round == 0) continue;  // the first round warms caches and the heap
            viewer.push_back(times[0]);
            bare.push_back(times[1]);
            // A round whose baseline measured 0 ms gives no ratio, so the ratio count printed can
            // be smaller than the viewer's.
            if (times[1] > 0) ratios.push_back(times[0] / times[1]);
        }
        DestroyWindow(plain);
        Spread v = SpreadOf(viewer), b = SpreadOf(bare), r = SpreadOf(ratios);
        printf("rebuild of %zu rows, painted, %zu alternating rounds:\n", rows.size(), ratios.size());
        printf("  viewer %s ms\n  plain tree insertion %s ms\n", Figure(v, "%.1f").c_str(), Figure(b, "%.1f").c_str());
        printf("  ratio %s, target <= 1.20: %s\n", Figure(r, "%.2f").c_str(), Verdict(r, 1.2, 1.0).c_str());
        PrintLoad(load);
        // Passes the dialog-relative rectangle so the phase trees take the same place and size.
        Phases(rect);
    }

    // Where a rebuild's time goes: the same steps one by one, each with its own objects.
    void Phases(const RECT& rect)
    {
        std::vector<double> reading, building, inserting, steps[4];
        // Same style bits as the viewer's tree except WS_VISIBLE, so the copy stays hidden until
        // shown for the rounds.
        HWND copy = CreateWindowExW(0, WC_TREEVIEWW, L"", GetWindowLongW(Item(IDC_SENSOR_TREE), GWL_STYLE) & ~WS_VISIBLE,
                                    rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, m_window,
                                    nullptr, m_instance, nullptr);
        HFONT font = (HFONT)SendMessageW(Item(IDC_SENSOR_TREE), WM_GETFONT, 0, 0);
        SendMessageW(copy, WM_SETFONT, (WPARAM)font, FALSE);
        TreeList list;
        list.AttachTreeList(copy, m_instance,
                            TreeListFlags::KeepChildrenOnCollapse | TreeListFlags::KeepImages | TreeListFlags::StaticHeader);
        list.SetExtendedStyle(0x54, 0x54);
        list.AddIcon(IDI_TREE_ROOT);
        list.AddIcon(IDI_TREE_SENSOR);
        list.AddIcon(IDI_TREE_VALUE);
        list.AddColumn(L"Item", 0, 400, 0);
        list.AddColumn(L"Value", 1, 500, 0);
        // While set, OnMessage sends the copy's notifications to `list`. It must be cleared before
        // `list` leaves scope at the end of this method.
        m_phaseList = &list;  // its rows are painted as the viewer's are
        // A manager of its own, so reading the sensors here does not touch the viewer's.
        SensorManager manager;
        ShowWindow(Item(IDC_SENSOR_TREE), SW_HIDE);
        ShowWindow(copy, SW_SHOW);
        // Kept from round to round, as the viewer keeps them from rebuild to rebuild.
        std::vector<SensorSnapshot> sensors;
        std::vector<TreeRow> rows;
        // 11 rounds; round 0 is dropped, leaving 10.
        for (int round = 0; round < 11; round++) {
            Stopwatch watch;
            watch.Start();
            ReadSensorSnapshots(manager, sensors);
            watch.Stop();
            double read = (double)watch.Microseconds() / 1000.0;
            watch.Start();
            BuildTreeRows(sensors, RowIdentity(), true, rows);
            watch.Stop();
            double build = (double)watch.Microseconds() / 1000.0;
            // `whole` runs across delete, insert, expand and paint, while `watch` is restarted for
            // each step. Their sum and the whole can therefore be compared.
            Stopwatch whole;
            whole.Start();
            watch.Start();
            // Redraw stays off from the delete until the paint step, so no step before it paints.
            list.SetRedraw(false);
            list.DeleteAllRows();
            watch.Stop();
            double deleted = (double)watch.Microseconds() / 1000.0;
            watch.Start();
            // Indexed by level: a level-0 row goes under TVI_ROOT, and each row at level L becomes
            // the parent of the rows at level L + 1 that follow. For root, sensor, value, value,
            // sensor, both values go under the first sensor.
            HTREEITEM parents[3] = {TVI_ROOT, nullptr, nullptr};
            std::vector<HTREEITEM> sensorRows;
            for (const TreeRow& row : rows) {
                HTREEITEM item = list.InsertRow(parents[row.level], TVI_LAST, row.text, row.image, row.image,
                                                row.hasChildren ? 1 : 0, 0);
                // Only levels 0 and 1 can be parents; values at level 2 never replace an entry.
                if (row.level < 2) parents[row.level + 1] = item;
                if (row.level == 1) sensorRows.push_back(item);
            }
            watch.Stop();
            double inserted = (double)watch.Microseconds() / 1000.0;
            watch.Start();
            // Sensors are expanded first, then parents[1], which holds the last level-0 row, the
            // root.
            for (HTREEITEM item : sensorRows) list.ExpandRow(item, TVE_EXPAND);
            list.ExpandRow(parents[1], TVE_EXPAND);
            watch.Stop();
            double expanded = (double)watch.Microseconds() / 1000.0;
            watch.Start();
            list.SetRedraw(true);
            UpdateWindow(copy);
            watch.Stop();
            whole.Stop();
            if (round == 0) continue;
            reading.push_back(read);
            building.push_back(build);
            inserting.push_back((double)whole.Microseconds() / 1000.0);
            steps[0].push_back(deleted);
            steps[1].push_back(inserted);
            steps[2].push_back(expanded);
            // steps[3] is `watch` as it stood after the paint step alone.
            steps[3].push_back((double)watch.Microseconds() / 1000.0);
        }
        // The same steps in a plain tree view with the same texts and no images.
        std::vector<double> plainSteps[4];
        std::vector<std::pair<int, std::wstring>> plainRows;
        // Read and built once more so the plain tree gets the texts of the current reports.
        ReadSensorSnapshots(manager, sensors);
        BuildTreeRows(sensors, RowIdentity(), true, rows);
        for (const TreeRow& row : rows) plainRows.push_back({row.level, row.text.Text()});
        // Created without WS_VISIBLE and with no image list; it is shown only after the copy is
        // hidden.
        HWND plain = CreateWindowExW(0, WC_TREEVIEWW, L"", WS_CHILD | WS_BORDER | TVS_HASBUTTONS, rect.left, rect.top,
                                     rect.right - rect.left, rect.bottom - rect.top, m_window, nullptr, m_instance,
                                     nullptr);
        SendMessageW(plain, WM_SETFONT, (WPARAM)font, FALSE);
        ShowWindow(copy, SW_HIDE);
        ShowWindow(plain, SW_SHOW);
        for (int round = 0; round < 11; round++) {
            double times[4];
            // Every round deletes and refills the same plain tree, as the viewer's tree is
            // refilled.
            FillPlainTree(plain, plainRows, times);
            if (round == 0) continue;
            for (int i = 0; i < 4; i++) plainSteps[i].push_back(times[i]);
        }
        DestroyWindow(plain);
        // The sensors are released before teardown. m_phaseList is cleared before the list is
        // detached and the copy destroyed, so notifications sent while the copy is destroyed no
        // longer reach the list.
        manager.ReleaseSensors();
        m_phaseList = nullptr;
        list.Detach();
        DestroyWindow(copy);
        // The viewer's tree comes back, having been hidden through all of Phases.
        ShowWindow(Item(IDC_SENSOR_TREE), SW_SHOW);
        printf("  its steps apart: enumerate and read the sensors %s ms, make the rows %s ms,\n"
               "  delete, insert, expand and paint in the tree-list %s ms\n",
               Figure(SpreadOf(reading), "%.1f").c_str(), Figure(SpreadOf(building), "%.1f").c_str(),
               Figure(SpreadOf(inserting), "%.1f").c_str());
        printf("  of which delete %.1f ms, insert %.1f ms, expand %.1f ms, paint %.1f ms (medians)\n",
               SpreadOf(steps[0]).median, SpreadOf(steps[1]).median, SpreadOf(steps[2]).median,
               SpreadOf(steps[3]).median);
        printf("  the plain tree: delete %.1f ms, insert %.1f ms, expand %.1f ms, paint %.1f ms (medians)\n",
               SpreadOf(plainSteps[0]).median, SpreadOf(plainSteps[1]).median, SpreadOf(plainSteps[2]).median,
               SpreadOf(plainSteps[3]).median);
    }

    // Runs in a child process started by RunStreamRound. It sets up the chosen extra, pumps
    // messages for a one-second warm-up, then measures ten seconds of pumping. It writes CPU per
    // wall second, rebuilds, private memory before and after in KB, wall seconds, other load, and
    // the recording's dropped and written rows to m_out.
    void Stream()
    {
        // Warm up, then measure ten seconds of streaming with the message loop running.
        if (m_extra == 1) RecordTo(BesideProgram(L"bench-recording.csv").c_str());
        if (m_extra == 2) {
            // Sensor 0's ID as WriteScenario makes it, with 7B followed by six zero digits.
            const GUID first = {0x7B000000, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44}};
            OpenPlot(first, L"Sensor 000", L"");
        }
        // The listener must be removed from the feed before m_idle is destroyed with the dialog,
        // which the end of Stream does.
        if (m_extra == 4) Feed().Add(&m_idle);
        // Runs only for extra 3, opening one properties window for each of the m_sensors sensors
        // the scenario was written with.
        for (int s = 0; m_extra == 3 && s < m_sensors; s++) {
            // Sensor s's ID as WriteScenario makes it: sensor 12 gives 0x7B00000C in the first
            // field.
            const GUID id = {0x7B000000u + (unsigned long)s, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44}};
            wchar_t name[32];
            _snwprintf(name, 32, L"Sensor %03d", s);
            // _snwprintf leaves the buffer unterminated when the text fills it, so the last
            // character is forced to end it.
            name[31] = L'\0';
            OpenProperties(id, name);
        }
        // The warm-up lets sensors start reporting and the viewer settle before the counters are
        // read.
        Pump(1000);
        // Rebuilds and memory are counted from here, so the warm-up is left out of both.
        unsigned long rebuilds = RebuildCount();
        SIZE_T memory = PrivateBytes();
        ULONGLONG cpu = ProcessCpuMicroseconds();
        LoadMeter meter;
        meter.Start();
        Stopwatch wall;
        wall.Start();
        Pump(10000);
        wall.Stop();
        double seconds = (double)wall.Microseconds() / 1e6;
        // CPU seconds per wall second: 0.3 s of CPU in 10 s is 0.03 of a core.
        double load = (double)(ProcessCpuMicroseconds() - cpu) / 1e6 / seconds;
        LONGLONG dropped = Recording().Dropped(), written = Recording().Written();
        if (FILE* out = _wfopen(m_out, L"w")) {
            // The field order matches what RunStreamRound reads. The 0 sits where the counting
            // client writes its events per second; the viewer does not count them.
            fprintf(out, "%.6f 0 %lu %zu %zu %.3f %.4f %lld %lld\n", load, RebuildCount() - rebuilds,
                    (size_t)(memory / 1024), (size_t)(PrivateBytes() / 1024), seconds, meter.OtherCores(), dropped,
                    written);
            fclose(out);
        }
        if (m_extra == 4) Feed().Remove(&m_idle);
    }

    // Runs the message loop until the deadline. It waits at most 20 ms for input between checks,
    // so an idle queue cannot hold it past the end by more than about that.
    static void Pump(DWORD milliseconds)
    {
        ULONGLONG end = TickCount64() + milliseconds;
        while (TickCount64() < end) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }
    }

    // Text of one tree item, cut at MAX_PATH characters. It is empty when the item cannot be read.
    static std::wstring Text(HWND tree, HTREEITEM item)
    {
        wchar_t text[MAX_PATH] = L"";
        TVITEMW request = {};
        request.mask = TVIF_TEXT;
        request.hItem = item;
        request.pszText = text;
        request.cchTextMax = MAX_PATH;
        TreeView_GetItem(tree, &request);
        return text;
    }

    // Delete, insert (levels 0 to 2), expand and paint in a plain tree view, each step's
    // time in ms.
    static void FillPlainTree(HWND plain, const std::vector<std::pair<int, std::wstring>>& rows, double times[4])
    {
        // Redraw is turned off in the timed delete step, so neither delete nor insert paints; all
        // drawing falls in times[3].
        Stopwatch watch;
        watch.Start();
        SendMessageW(plain, WM_SETREDRAW, FALSE, 0);
        TreeView_DeleteAllItems(plain);
        watch.Stop();
        times[0] = (double)watch.Microseconds() / 1000.0;
        watch.Start();
        HTREEITEM parents[3] = {TVI_ROOT, nullptr, nullptr};
        std::vector<HTREEITEM> sensorRows;
        for (const auto& row : rows) {
            // row.first is the level, row.second the text. The parent is chosen as in Phases, so
            // both trees get the same shape.
            HTREEITEM item = Insert(plain, parents[row.first], row.second.c_str());
            if (row.first < 2) parents[row.first + 1] = item;
            if (row.first == 1) sensorRows.push_back(item);
        }
        watch.Stop();
        times[1] = (double)watch.Microseconds() / 1000.0;
        watch.Start();
        for (HTREEITEM item : sensorRows) TreeView_Expand(plain, item, TVE_EXPAND);
        // parents[1] is the last level-0 item, the root, expanded after its sensors as the
        // viewer's rows are.
        TreeView_Expand(plain, parents[1], TVE_EXPAND);
        watch.Stop();
        times[2] = (double)watch.Microseconds() / 1000.0;
        watch.Start();
        SendMessageW(plain, WM_SETREDRAW, TRUE, 0);
        // The whole client area is invalidated, so the timed paint draws every visible row whether
        // or not turning redraw on invalidates by itself.
        InvalidateRect(plain, nullptr, TRUE);
        UpdateWindow(plain);
        watch.Stop();
        times[3] = (double)watch.Microseconds() / 1000.0;
    }

    // Appends a text-only item with no image under `parent`.
    static HTREEITEM Insert(HWND tree, HTREEITEM parent, const wchar_t* text)
    {
        TVINSERTSTRUCTW insert = {};
        insert.hParent = parent;
        insert.hInsertAfter = TVI_LAST;
        insert.item.mask = TVIF_TEXT;
        insert.item.pszText = const_cast<wchar_t*>(text);
        return TreeView_InsertItem(tree, &insert);
    }

    // True for the streaming modes, false for the rebuild comparison.
    bool m_stream;
    // Where Stream writes its result; unused by the rebuild.
    const wchar_t* m_out;
    int m_extra;
    // Ignores every report, so a round with it measures only what the feed's own sinks cost.
    struct IdleListener : ReportFeed::Listener {
        void OnReport(SensorRecord*, ISensorDataReport*, const FILETIME&) override {}
    } m_idle;
    int m_sensors;
    // Non-null only while Phases runs; OnMessage checks it before routing notifications.
    TreeList* m_phaseList = nullptr;
};

// The same events with a client that only counts them: what the platform itself costs.
class CountingSink : public ISensorEvents {
public:
    // Incremented with InterlockedIncrement because the platform may call the sink on threads of
    // the multithreaded apartment, not on the thread that reads it.
    volatile LONG calls = 0;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        *object = (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ISensorEvents)) ? this : nullptr;
        return *object ? S_OK : E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE OnStateChanged(ISensor*, SensorState) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDataUpdated(ISensor*, ISensorDataReport*) override
    {
        InterlockedIncrement(&calls);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnEvent(ISensor*, REFGUID, IPortableDeviceValues*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnLeave(REFSENSOR_ID) override { return S_OK; }
};

// Runs in a child process as the baseline for the streaming benches. It sets the counting sink on
// every sensor of every category, waits one second, then sleeps ten seconds with no message loop.
// It writes its CPU per wall second, events per second, memory and load in the same field order as
// Stream.
void CountingClient(const wchar_t* outName)
{
    ComApartment apartment;
    apartment.Initialise(ComApartment::Multithreaded);
    ISensorManager* manager = nullptr;
    // Leaves without writing the result file, so the caller's read fails and the round counts as
    // not measured.
    if (FAILED(ComApartment::CreateByProgId(L"SensorsApi.SensorManager.1", IID_ISensorManager, (void**)&manager)))
        return;
    const GUID all = {0xC317C286, 0xC468, 0x4288, {0x99, 0x75, 0xD4, 0xC4, 0x58, 0x7C, 0x44, 0x2C}};
    ISensorCollection* collection = nullptr;
    manager->GetSensorsByCategory(all, &collection);
    ULONG count = 0;
    if (collection) collection->GetCount(&count);
    CountingSink sink;
    std::vector<ISensor*> sensors;
    for (ULONG i = 0; i < count; i++) {
        ISensor* sensor = nullptr;
        // Only sensors that were obtained get the sink and are kept for release.
        if (SUCCEEDED(collection->GetAt(i, &sensor))) {
            sensor->SetEventSink(&sink);
            sensors.push_back(sensor);
        }
    }
    // Mirrors Stream's one-second warm-up so both measure the same window of the run.
    Sleep(1000);
    SIZE_T memory = PrivateBytes();
    ULONGLONG cpu = ProcessCpuMicroseconds();
    LONG calls = sink.calls;
    LoadMeter meter;
    meter.Start();
    Stopwatch wall;
    wall.Start();
    Sleep(10000);
    wall.Stop();
    double seconds = (double)wall.Microseconds() / 1e6;
    if (FILE* out = _wfopen(outName, L"w")) {
        // Seven fields with 0 rebuilds; the recording counts are left out and stay 0 in the
        // caller's StreamRound.
        fprintf(out, "%.6f %.1f 0 %zu %zu %.3f %.4f\n", (double)(ProcessCpuMicroseconds() - cpu) / 1e6 / seconds,
                (sink.calls - calls) / seconds, (size_t)(memory / 1024), (size_t)(PrivateBytes() / 1024), seconds,
                meter.OtherCores());
        fclose(out);
    }
    // The sink is cleared on each sensor before release, so no callback reaches it after this
    // stack frame ends.
    for (ISensor* sensor : sensors) {
        sensor->SetEventSink(nullptr);
        sensor->Release();
    }
    if (collection) collection->Release();
    manager->Release();
}

// Runs a program to its end; 1 when it could be started.
int RunProgram(const std::wstring& commandLine, DWORD* exitCode = nullptr)
{
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    // A writable copy with a terminating zero, as CreateProcessW may write into its command-line
    // buffer.
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(0);
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return 0;
    WaitForSingleObject(process.hProcess, INFINITE);
    if (exitCode) GetExitCodeProcess(process.hProcess, exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 1;
}

// One child run's results as read back from its result file.
struct StreamRound {
    double cpu = 0, events = 0, seconds = 0, other = 0;
    unsigned long rebuilds = 0;
    double memoryBefore = 0, memoryAfter = 0;
    long long dropped = 0, written = 0;  // rows of a recording
};

// Runs this program again in `mode` and reads its result file. The stale file is deleted first, so
// a failed child cannot be read as the previous round's numbers.
int RunStreamRound(const wchar_t* mode, int sensors, int interval, StreamRound& round)
{
    std::wstring out = BesideProgram(L"bench-round.txt");
    DeleteFileW(out.c_str());
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    wchar_t line[MAX_PATH * 3];
    // For example: "C:\b\viewer_bench.exe" stream-viewer 32 1 "C:\b\bench-round.txt", which gives
    // wmain the five arguments it requires.
    _snwprintf(line, MAX_PATH * 3, L"\"%ls\" %ls %d %d \"%ls\"", self, mode, sensors, interval, out.c_str());
    line[MAX_PATH * 3 - 1] = 0;
    if (!RunProgram(line)) return 0;
    FILE* in = _wfopen(out.c_str(), L"r");
    if (!in) return 0;
    int fields = fscanf(in, "%lf %lf %lu %lf %lf %lf %lf %lld %lld", &round.cpu, &round.events, &round.rebuilds,
                        &round.memoryBefore, &round.memoryAfter, &round.seconds, &round.other, &round.dropped,
                        &round.written);
    fclose(in);
    // Seven fields are enough, which accepts the counting client's shorter output as well as the
    // viewer's nine.
    return fields >= 7;
}

// Five rounds, each one run of the counting client and one of the viewer in separate processes. It
// reports the viewer's CPU above the client's, both CPU figures, the event rate, the viewer's
// memory growth and the rebuild rate. Any failed run ends the bench.
void StreamBench(int sensors, int interval)
{
    const int rounds = 5;
    std::vector<double> above, viewerCpu, counterCpu, events, growth, load;
    unsigned long rebuilds = 0;
    double seconds = 0;
    for (int round = 0; round < rounds; round++) {
        StreamRound viewer, counter;
        if (!RunStreamRound(L"stream-counter", sensors, interval, counter) ||
            !RunStreamRound(L"stream-viewer", sensors, interval, viewer)) {
            printf("a round could not be measured (is the simulator registered?)\n");
            return;
        }
        // The difference is taken within a round, so both runs of the same round are compared.
        above.push_back(viewer.cpu - counter.cpu);
        viewerCpu.push_back(viewer.cpu);
        counterCpu.push_back(counter.cpu);
        // Taken from the counting client, the only one of the two that counts events.
        events.push_back(counter.events);
        growth.push_back(viewer.memoryAfter - viewer.memoryBefore);
        // Two load samples per round, one for each process's ten seconds.
        load.push_back(viewer.other);
        load.push_back(counter.other);
        // Totals of rebuilds and seconds give one rate over all rounds, rather than a median.
        rebuilds += viewer.rebuilds;
        seconds += viewer.seconds;
    }
    Spread a = SpreadOf(above), v = SpreadOf(viewerCpu), c = SpreadOf(counterCpu), e = SpreadOf(events),
           m = SpreadOf(growth);
    printf("streaming %d sensors every %d ms, %d alternating rounds of 10 s (%.0f events per second):\n", sensors,
           interval, rounds, e.median);
    printf("  viewer %s of a core\n  counting client %s of a core\n", Figure(v, "%.3f").c_str(),
           Figure(c, "%.3f").c_str());
    printf("  above the counting client %s of a core, target <= 0.05: %s\n", Figure(a, "%.3f").c_str(),
           Verdict(a, 0.05, 0.0).c_str());
    printf("  viewer private memory over 10 s %s KB; %.2f rebuilds per second\n", Figure(m, "%+.0f").c_str(),
           seconds > 0 ? rebuilds / seconds : 0.0);
    PrintLoad(load);
}

// Recording every report of every sensor, against the counting client (`extra` 1),
// plotting the first sensor's three numbers (2), or measuring every sensor in its
// properties window (3), against the viewer without them.
void ExtraBench(int extra, int sensors, int interval)
{
    const int rounds = 5;
    // Only recording is compared with the counting client; the other two against the plain viewer.
    const wchar_t* baselineMode = extra == 1 ? L"stream-counter" : L"stream-viewer";
    // Any extra other than 1 and 2 selects the properties-window mode.
    const wchar_t* subjectMode = extra == 1 ? L"stream-recording" : extra == 2 ? L"stream-plot" : L"stream-health";
    std::vector<double> above, subjectCpu, baselineCpu, growth, load, events, rows, feedAbove;
    long long dropped = 0, written = 0;
    for (int round = 0; round < rounds; round++) {
        StreamRound subject, baseline, feed;
        // The health windows' cost apart from the feed's: the viewer with only the feed's
        // sinks started, in the same rounds.
        if (extra == 3) {
            // The feed-only run precedes the alternating pair in every round.
            if (!RunStreamRound(L"stream-feed", sensors, interval, feed)) {
                printf("a round could not be measured (is the simulator registered?)\n");
                return;
            }
        }
        // Subject and baseline take turns, the baseline first in even rounds.
        bool ok = round % 2 == 0 ? RunStreamRound(baselineMode, sensors, interval, baseline) &&
                                       RunStreamRound(subjectMode, sensors, interval, subject)
                                 : RunStreamRound(subjectMode, sensors, interval, subject) &&
                                       RunStreamRound(baselineMode, sensors, interval, baseline);
        if (!ok) {
            printf("a round could not be measured (is the simulator registered?)\n");
            return;
        }
        above.push_back(subject.cpu - baseline.cpu);
        // Feed above baseline for the same round, subtracted from `above` for that round further
        // down.
        if (extra == 3) feedAbove.push_back(feed.cpu - baseline.cpu);
        subjectCpu.push_back(subject.cpu);
        baselineCpu.push_back(baseline.cpu);
        growth.push_back(subject.memoryAfter - subject.memoryBefore);
        load.push_back(subject.other);
        load.push_back(baseline.other);
        dropped += subject.dropped;
        written += subject.written;
        events.push_back(baseline.events);
        // Rows recorded per second of the subject's run, or 0 when it reported no time.
        rows.push_back(subject.seconds > 0 ? (double)subject.written / subject.seconds : 0);
    }
    Spread a = SpreadOf(above), v = SpreadOf(subjectCpu), c = SpreadOf(baselineCpu), m = SpreadOf(growth);
    // Targets: 0.10 of a core for recording, 0.05 for plotting, 0.02 for properties windows.
    double target = extra == 1 ? 0.10 : extra == 2 ? 0.05 : 0.02;
    if (extra == 1) {
        printf("recording %d sensors every %d ms to a file, %d alternating rounds of 10 s:\n", sensors, interval, rounds);
        printf("  viewer recording %s of a core\n  counting client %s of a core\n", Figure(v, "%.3f").c_str(),
               Figure(c, "%.3f").c_str());
        printf("  above the counting client %s of a core, target <= 0.10: %s\n", Figure(a, "%.3f").c_str(),
               Verdict(a, target, 0.0).c_str());
        printf("  rows written %lld, dropped %lld (target 0)\n", written, dropped);
        // The simulator makes as many events as the processors leave it time for: compare
        // the rates before the processor times.
        printf("  events per second to the counting client %s; rows per second recorded %s (3 a report)\n",
               Figure(SpreadOf(events), "%.0f").c_str(), Figure(SpreadOf(rows), "%.0f").c_str());
    } else if (extra == 3) {
        printf("the properties windows of all %d sensors open, every %d ms, %d alternating rounds of 10 s:\n", sensors,
               interval, rounds);
        printf("  viewer with them %s of a core\n  viewer without them %s of a core\n", Figure(v, "%.3f").c_str(),
               Figure(c, "%.3f").c_str());
        printf("  above the viewer without them %s of a core, target <= 0.02: %s\n", Figure(a, "%.3f").c_str(),
               Verdict(a, target, 0.0).c_str());
        // What any client that sees every report pays (a recording, a plot), and what is left
        // for the windows: their 32 listeners, their figures and their rows once a second.
        Spread f = SpreadOf(feedAbove);
        std::vector<double> windows;
        // Pairs the round-by-round figures by index, so each window share comes from one round's
        // own runs.
        for (size_t i = 0; i < above.size() && i < feedAbove.size(); i++) windows.push_back(above[i] - feedAbove[i]);
        printf("  of which the feed's own sinks (a listener that does nothing) %s, the windows %s of a core\n",
               Figure(f, "%.3f").c_str(), Figure(SpreadOf(windows), "%.3f").c_str());
    } else {
        printf("plotting the 3 values of one of %d sensors every %d ms, %d alternating rounds of 10 s:\n", sensors,
               interval, rounds);
        printf("  viewer with the plot %s of a core\n  viewer without it %s of a core\n", Figure(v, "%.3f").c_str(),
               Figure(c, "%.3f").c_str());
        printf("  above the viewer without the plot %s of a core, target <= 0.05: %s\n", Figure(a, "%.3f").c_str(),
               Verdict(a, target, 0.0).c_str());
    }
    printf("  private memory over 10 s %s KB\n", Figure(m, "%+.0f").c_str());
    PrintLoad(load);
}

// Finds a visible top-level window of the process and its tree view.
struct ProgramWindows {
    DWORD processId;
    HWND top;
};

// EnumWindows callback. Returning FALSE on the first visible window of the process stops the
// enumeration there.
BOOL CALLBACK FindTop(HWND window, LPARAM context)
{
    ProgramWindows* windows = (ProgramWindows*)context;
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (processId == windows->processId && IsWindowVisible(window)) {
        windows->top = window;
        return FALSE;
    }
    return TRUE;
}

// How far a starting program came: the first paint happened, or why not.
enum class StartReached { Painted, NoWindow, NoTree, NoRows, NotPainted, Ended };

// Painted falls to the default case and reads as "its first paint".
const char* StartReachedText(StartReached reached)
{
    switch (reached) {
    case StartReached::NoWindow: return "no window";
    case StartReached::NoTree: return "a window without a tree";
    case StartReached::NoRows: return "a tree without rows";
    case StartReached::NotPainted: return "a tree never painted";
    case StartReached::Ended: return "the program ended";
    default: return "its first paint";
    }
}

// The program's window is shown, its tree holds rows (when `rows`), and nothing of either is
// waiting to be painted: the first paint has happened.
StartReached FirstPaintDone(DWORD processId, bool rows)
{
    ProgramWindows windows = {processId, nullptr};
    EnumWindows(FindTop, (LPARAM)&windows);
    if (!windows.top) return StartReached::NoWindow;
    // Finds only a tree view that is a direct child of the top window.
    HWND tree = FindWindowExW(windows.top, nullptr, WC_TREEVIEWW, nullptr);
    if (!tree || !IsWindowVisible(tree)) return StartReached::NoTree;
    if (rows) {
        DWORD_PTR count = 0;
        // The 200 ms limit and SMTO_ABORTIFHUNG keep a busy or hung program from blocking the
        // poll. A timeout counts as no rows yet.
        if (!SendMessageTimeoutW(tree, TVM_GETCOUNT, 0, 0, SMTO_ABORTIFHUNG, 200, &count) || count == 0)
            return StartReached::NoRows;
    }
    // A non-empty update region means part of the window still waits to be painted.
    if (GetUpdateRect(tree, nullptr, FALSE) || GetUpdateRect(windows.top, nullptr, FALSE))
        return StartReached::NotPainted;
    return StartReached::Painted;
}

// The steps of the viewer's start, in ms from its process's creation, as it marked them.
const char* const StartStepNames[] = {"main", "dialog", "manager", "sensors-read", "rows-in-place"};
// Must equal the number of names above.
const int StartSteps = 5;

// Reads "name value" pairs. Values are in the same 100-ns units as the process creation time, so
// the difference divided by 10000 gives milliseconds: 1,234,567 units after creation is 123.46 ms.
// It answers true when the number of matches reaches StartSteps.
bool ReadStartMarks(const std::wstring& path, ULONGLONG created, double (&steps)[StartSteps])
{
    FILE* file = _wfopen(path.c_str(), L"r");
    if (!file) return false;
    char name[32];
    unsigned long long at = 0;
    int found = 0;
    while (fscanf(file, "%31s %llu", name, &at) == 2)
        for (int i = 0; i < StartSteps; i++)
            if (strcmp(name, StartStepNames[i]) == 0 && at >= created) {
                steps[i] = (double)(at - created) / 10000.0;
                found++;
            }
    fclose(file);
    return found == StartSteps;
}

// One program's start: time to first paint, private memory then and, for the viewer, its marked
// steps.
struct StartMeasure {
    double milliseconds = 0;
    double memoryKb = 0;
    double steps[StartSteps] = {};  // when the program marks them
    bool marked = false;
};

// From the start of the program to its first paint, its private memory then, and the
// steps it marked on the way.
StartReached MeasureStart(const std::wstring& program, bool rows, StartMeasure& measure)
{
    std::wstring line = L"\"" + program + L"\"";
    std::vector<wchar_t> text(line.begin(), line.end());
    text.push_back(0);
    // The program's folder becomes its working folder; both separators are accepted.
    std::wstring folder = program.substr(0, program.find_last_of(L"\\/") + 1);
    std::wstring marks = BesideProgram(L"bench-start-marks.txt");
    DeleteFileW(marks.c_str());
    // Set only around CreateProcessW: the child inherits it, and the variable is removed right
    // after from this process.
    SetEnvironmentVariableW(L"ORVANE_START_MARKS", marks.c_str());
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    Stopwatch watch;
    watch.Start();
    // The stopwatch starts before process creation, so the measured time includes it.
    BOOL started = CreateProcessW(nullptr, text.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                                  &process);
    SetEnvironmentVariableW(L"ORVANE_START_MARKS", nullptr);
    if (!started) return StartReached::Ended;
    StartReached reached;
    // Each pass waits 1 ms on the process handle, which both paces the polling and notices a
    // program that ended.
    while ((reached = FirstPaintDone(process.dwProcessId, rows)) != StartReached::Painted) {
        if (WaitForSingleObject(process.hProcess, 1) == WAIT_OBJECT_0) {
            reached = StartReached::Ended;
            break;
        }
        // A copy is stopped to read the time so far while `watch` keeps running. On timeout,
        // `reached` keeps the last step not reached.
        Stopwatch check = watch;
        check.Stop();
        if (check.Microseconds() > 30000000) break;
    }
    watch.Stop();
    measure.milliseconds = (double)watch.Microseconds() / 1000.0;
    // Read before the close request, so it is the memory at first paint rather than at exit.
    measure.memoryKb = (double)PrivateBytes(process.hProcess) / 1024.0;
    FILETIME created, exited, kernel, user;
    // Marks are read only when the creation time is known, since every step is measured from it.
    measure.marked = GetProcessTimes(process.hProcess, &created, &exited, &kernel, &user) &&
                     ReadStartMarks(marks, FileTimeValue(created), measure.steps);
    ProgramWindows windows = {process.dwProcessId, nullptr};
    EnumWindows(FindTop, (LPARAM)&windows);
    // WM_CLOSE lets the program end on its own; the forced end after 15 s keeps a stuck program
    // from holding the bench.
    if (windows.top) PostMessageW(windows.top, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process.hProcess, 15000) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return reached;
}

// What earlier runs left in the viewer's settings (places, folders, the time of the last
// update check) must neither slow its start nor stop it: the key starts empty, with a
// check just made, so that none runs during the rounds.
void ResetViewerSettings()
{
    RegDeleteTreeW(HKEY_CURRENT_USER, ORVANE_REGISTRY_KEY);
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, ORVANE_REGISTRY_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    // Seconds since 1970 as time() gives them, narrowed to the 32 bits of a REG_DWORD.
    DWORD now = (DWORD)time(nullptr);
    RegSetValueExW(key, L"LastCheck", 0, REG_DWORD, (const BYTE*)&now, sizeof(now));
    RegCloseKey(key);
}

// Measures start to first paint for the viewer, the platform-work client and the empty dialog
// program over ten rounds, dropping the first. The three programs' order rotates each round. It
// reports times, memory, ratios of the viewer to each baseline and the viewer's marked steps. A
// program that fails to reach its first paint ends the bench.
void StartupBench(const std::wstring& program, const std::wstring& platformClient, const std::wstring& baseline)
{
    const int rounds = 9;
    const wchar_t* const names[3] = {L"viewer", L"platform-work client", L"empty tree dialog"};
    const std::wstring* const programs[3] = {&program, &platformClient, &baseline};
    std::vector<double> times[3], memory[3], overClient, overEmpty, memoryAbove, load;
    std::vector<double> steps[StartSteps + 1];
    // Removing the variable lets the simulator fall back to its demo world, since children inherit
    // this process's environment.
    SetEnvironmentVariableW(L"SENSORSIM_SCENARIO", nullptr);  // the demo world
    ResetViewerSettings();
    for (int round = 0; round <= rounds; round++) {
        LoadMeter meter;
        meter.Start();
        StartMeasure measures[3];
        for (int turn = 0; turn < 3; turn++) {
            // Rotates the order: round 0 runs 0, 1, 2; round 1 runs 1, 2, 0; round 2 runs 2, 0, 1.
            // Each program is thus first, middle and last in turn.
            int which = (turn + round) % 3;  // each in each place of the order in turn
            // Only the viewer must show rows; the two baselines have an empty tree.
            StartReached reached = MeasureStart(*programs[which], which == 0, measures[which]);
            if (reached != StartReached::Painted) {
                printf("%ls (%ls) did not reach its first paint: %s\n", names[which], programs[which]->c_str(),
                       StartReachedText(reached));
                return;
            }
        }
        load.push_back(meter.OtherCores());
        if (round == 0) continue;  // the first round fills the system's file cache
        for (int i = 0; i < 3; i++) {
            times[i].push_back(measures[i].milliseconds);
            memory[i].push_back(measures[i].memoryKb);
        }
        // A zero time gives a ratio of 0 rather than a division by zero.
        overClient.push_back(measures[1].milliseconds > 0 ? measures[0].milliseconds / measures[1].milliseconds : 0);
        overEmpty.push_back(measures[2].milliseconds > 0 ? measures[0].milliseconds / measures[2].milliseconds : 0);
        memoryAbove.push_back(measures[0].memoryKb - measures[1].memoryKb);
        // Rounds where the viewer's marks were incomplete add no step times, so the step count
        // printed can be below the round count.
        if (measures[0].marked) {
            double previous = 0;
            // Each step is its mark minus the previous one. Marks at 40, 90, 150, 300 and 420 ms
            // with first paint at 500 give 40, 50, 60, 150, 120 and 80.
            for (int i = 0; i < StartSteps; i++) {
                steps[i].push_back(measures[0].steps[i] - previous);
                previous = measures[0].steps[i];
            }
            // The sixth entry is from the last mark to the detected first paint.
            steps[StartSteps].push_back(measures[0].milliseconds - previous);
        }
    }
    printf("start to first paint, demo world, %d rounds, the three programs in turn:\n", rounds);
    for (int i = 0; i < 3; i++)
        printf("  %ls %s ms, private memory after start %.0f KB\n", names[i], Figure(SpreadOf(times[i]), "%.0f").c_str(),
               SpreadOf(memory[i]).median);
    Spread client = SpreadOf(overClient), empty = SpreadOf(overEmpty), above = SpreadOf(memoryAbove);
    printf("  ratio to the platform-work client %s, target <= 1.10: %s\n", Figure(client, "%.2f").c_str(),
           Verdict(client, 1.1, 1.0).c_str());
    printf("  ratio to the empty tree dialog %s\n", Figure(empty, "%.2f").c_str());
    printf("  private memory above the platform-work client %s KB, target <= 4096: %s\n", Figure(above, "%.0f").c_str(),
           Verdict(above, 4096, 0).c_str());
    // Labels match the five marks plus the tail to the first paint.
    if (!steps[0].empty()) {
        const char* const labels[StartSteps + 1] = {"process start to the entry", "to the main window",
                                                    "COM and the sensor manager", "first enumeration and reads",
                                                    "first rebuild", "first paint"};
        printf("  where the viewer's time goes (ms, median of %u rounds):\n", (unsigned)steps[0].size());
        for (int i = 0; i <= StartSteps; i++) printf("    %-28s %s\n", labels[i], Figure(SpreadOf(steps[i]), "%.0f").c_str());
    } else {
        printf("  the viewer marked no steps of its start\n");
    }
    // The start-up rounds load the machine themselves: the figure is the load of the whole
    // machine beside this process, the measured programs included.
    PrintLoad(load);
}

// What a recording adds to one report: its lines made, against reading the same report's
// time and values (which a recording must do in any case), in one process, many rounds.
void FormatBench()
{
    // One sensor with three values and no interval entry.
    WriteScenario(1, 3, 0);
    ComApartment apartment;
    apartment.Initialise(ComApartment::Multithreaded);
    SensorManager manager;
    // The report is fetched once and reused for every repetition.
    SensorRecord* record = manager.EnumerateSensors();
    ISensorDataReport* report = nullptr;
    if (!record || !record->sensor || FAILED(record->sensor->GetData(&report)) || !report) {
        printf("format: no sensor\n");
        return;
    }
    ReportFormatter formatter;
    formatter.SetSensor(record->friendlyName.Text(), record->id);
    FILETIME arrival;
    GetSystemTimeAsFileTime(&arrival);
    std::string lines;
    const int Reports = 20000;
    std::vector<double> reading, making, ratios;
    size_t bytes = 0;
    for (int round = 0; round < 15; round++) {
        double times[2] = {0, 0};
        for (int turn = 0; turn < 2; turn++) {
            // The same alternation as in Rebuilds: the baseline first in even rounds.
            bool subject = (turn == 0) == (round % 2 == 1);
            Stopwatch watch;
            watch.Start();
            for (int i = 0; i < Reports; i++) {
                if (subject) {
                    // A fresh string each time, as each report's lines go to the writer.
                    std::string made;
                    // Reserves the previous output's size plus room, so growth does not reallocate
                    // inside the timed loop.
                    made.reserve(lines.size() + 64);
                    formatter.Append(report, arrival, manager.KeyNames(), made);
                    bytes += made.size();
                    // The new output is kept for the next reservation; the previous one is freed
                    // as `made` leaves scope.
                    lines.swap(made);
                } else {
                    SYSTEMTIME stamp;
                    report->GetTimestamp(&stamp);
                    IPortableDeviceValues* values = nullptr;
                    DWORD count = 0;
                    if (SUCCEEDED(report->GetSensorValues(nullptr, &values)) && values) {
                        values->GetCount(&count);
                        for (DWORD v = 0; v < count; v++) {
                            PROPERTYKEY key;
                            PROPVARIANT value;
                            PropVariantInit(&value);
                            values->GetAt(v, &key, &value);
                            PropVariantClear(&value);
                        }
                        values->Release();
                    }
                    // The value count is added to `bytes`, which is printed at the end.
                    bytes += count;
                }
            }
            watch.Stop();
            // Microseconds times 1000 over the report count gives nanoseconds per report: 40,000
            // µs for 20,000 reports is 2000 ns.
            times[subject ? 0 : 1] = (double)watch.Microseconds() * 1000.0 / Reports;
        }
        if (round == 0) continue;  // warming up
        making.push_back(times[0]);
        reading.push_back(times[1]);
        ratios.push_back(times[0] / times[1]);
    }
    report->Release();
    manager.ReleaseSensors();
    printf("making a recording's lines of a report of 3 numbers, %d reports a round, 14 rounds:\n", Reports);
    printf("  making the lines %s ns a report\n  reading the report %s ns\n  ratio %s (%zu bytes made)\n",
           Figure(SpreadOf(making), "%.0f").c_str(), Figure(SpreadOf(reading), "%.0f").c_str(),
           Figure(SpreadOf(ratios), "%.2f").c_str(), bytes);
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    // With no argument the mode is empty, and the usage text is printed.
    const wchar_t* mode = argc > 1 ? argv[1] : L"";
    // Child modes started by RunStreamRound. Each expects sensors, interval and result path, and
    // writes its own scenario before the platform is touched.
    if (wcscmp(mode, L"stream-viewer") == 0 || wcscmp(mode, L"stream-counter") == 0 ||
        wcscmp(mode, L"stream-recording") == 0 || wcscmp(mode, L"stream-plot") == 0 ||
        wcscmp(mode, L"stream-health") == 0 || wcscmp(mode, L"stream-feed") == 0) {
        // 2 tells the parent nothing was run; it then finds no result file.
        if (argc < 5) return 2;
        // Three values per sensor, with the interval from the command line.
        WriteScenario(_wtoi(argv[2]), 3, _wtoi(argv[3]));
        if (wcscmp(mode, L"stream-counter") == 0) {
            CountingClient(argv[4]);
        } else {
            int extra = wcscmp(mode, L"stream-recording") == 0 ? 1
                        : wcscmp(mode, L"stream-plot") == 0     ? 2
                        : wcscmp(mode, L"stream-health") == 0   ? 3
                        : wcscmp(mode, L"stream-feed") == 0     ? 4
                                                                : 0;
            // The sensor count is passed so that properties mode opens one window per sensor.
            BenchDialog dialog(true, argv[4], extra, _wtoi(argv[2]));
            dialog.RunModal(GetModuleHandleW(nullptr), IDD_MAIN, 0);
        }
        return 0;
    }
    if (wcscmp(mode, L"record") == 0 || wcscmp(mode, L"plot") == 0 || wcscmp(mode, L"health") == 0) {
        int extra = wcscmp(mode, L"record") == 0 ? 1 : wcscmp(mode, L"plot") == 0 ? 2 : 3;
        // Defaults are 32 sensors and a 1 ms interval when not given.
        ExtraBench(extra, argc > 2 ? _wtoi(argv[2]) : 32, argc > 3 ? _wtoi(argv[3]) : 1);
        return 0;
    }
    if (wcscmp(mode, L"stream") == 0) {
        StreamBench(argc > 2 ? _wtoi(argv[2]) : 32, argc > 3 ? _wtoi(argv[3]) : 1);
        return 0;
    }
    if (wcscmp(mode, L"format") == 0) {
        FormatBench();
        return 0;
    }
    if (wcscmp(mode, L"startup") == 0) {
        if (argc < 5) return 2;
        StartupBench(argv[2], argv[3], argv[4]);
        return 0;
    }
    if (wcscmp(mode, L"rebuild") == 0) {
        // A hundred sensors of thirty values each, as the rebuild comparison is described.
        WriteScenario(100, 30, 0);
        BenchDialog dialog(false, nullptr);
        dialog.RunModal(GetModuleHandleW(nullptr), IDD_MAIN, 0);
        return 0;
    }
    // Any unknown mode ends here with exit code 2.
    printf("usage: viewer_bench rebuild | stream <sensors> <interval ms> | record <sensors> <interval ms> |\n"
           "       plot <sensors> <interval ms> | health <sensors> <interval ms> | format |\n"
           "       startup <program> <platform-work client> <empty dialog>\n");
    return 2;
}
