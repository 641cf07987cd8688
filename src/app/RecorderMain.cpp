// orvane-record: the viewer's recording and report health on the command line, for labs,
// build pipelines and support requests.
#include <windows.h>
#include <sensorsapi.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "common/CsvRecorder.h"
#include "common/SystemErrorText.h"
#include "common/Timing.h"
#include "common/WideString.h"
#include "platform/KernelObjects.h"
#include "app/RecorderOptions.h"
#include "sensors/HealthSource.h"
#include "sensors/PropertyKeyNames.h"
#include "sensors/PropertyReading.h"
#include "sensors/ReportFeed.h"
#include "sensors/SensorDetails.h"
#include "sensors/SensorManager.h"
#include "sensors/SensorRecording.h"

namespace {

const UINT SensorArrivedMessage = WM_APP + 1;
const UINT SensorsDepartedMessage = WM_APP + 2;
const UINT WriteFailedMessage = WM_APP + 3;
// How long the system's close of the console is held up for the file's end (it ends the
// process about five seconds after asking).
const DWORD CloseGrace = 4500;
// How long the end of the run waits for the file or pipe to take a byte of its last rows
// (it waits as long as they keep going out).
const DWORD StopPatience = 10000;

// Whether a sensor whose verdict has too few reports stopped reporting: in a run of ten
// seconds and more, fewer than half the reports its interval brings in ten seconds (where
// that is at least two).
bool StoppedReporting(ULONGLONG ranMilliseconds, DWORD interval, double recentReports)
{
    return ranMilliseconds >= 10000 && interval > 0 && interval <= 5000 && recentReports * 2 * interval < 10000;
}

// Text for a person: UTF-16 to a console, UTF-8 to a file or pipe.
void Write(DWORD which, const wchar_t* text)
{
    HANDLE handle = GetStdHandle(which);
    if (!handle || handle == INVALID_HANDLE_VALUE) return;
    DWORD mode = 0, written = 0;
    int length = (int)wcslen(text);
    if (GetConsoleMode(handle, &mode)) {
        WriteConsoleW(handle, text, (DWORD)length, &written, nullptr);
        return;
    }
    WideString copy(text);
    const char* bytes = copy.ToUtf8();
    if (bytes) WriteFile(handle, bytes, (DWORD)strlen(bytes), &written, nullptr);
}

void Say(const wchar_t* format, ...)
{
    WideString text;
    va_list args;
    va_start(args, format);
    text.FormatV(format, args);
    va_end(args);
    Write(STD_ERROR_HANDLE, text);
}

bool IsDiskOutput()
{
    return GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_DISK;
}

const wchar_t* Rows(LONGLONG count)
{
    return count == 1 ? L"row" : L"rows";
}

bool IsConsole(DWORD which)
{
    DWORD mode = 0;
    HANDLE handle = GetStdHandle(which);
    return handle && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

WideString ErrorText(DWORD error)
{
    wchar_t reason[ErrorTextCapacity];
    SystemErrorTextOrNumber(error, reason);
    return WideString(reason);
}

// A sensor's name as it may go to a console or a list: a control character (a tab, a line
// end, an escape that a console would act on) becomes U+FFFD.
WideString Printable(const wchar_t* text)
{
    WideString shown(text ? text : L"");
    wchar_t* at = shown.Buffer(shown.Length() + 1);
    if (!at) return shown;
    for (int i = 0; at[i]; i++)
        if (at[i] < 0x20 || (at[i] >= 0x7F && at[i] <= 0x9F)) at[i] = 0xFFFD;
    shown.SyncLength();
    return shown;
}

WideString IdText(const GUID& id)
{
    wchar_t text[64] = L"";
    StringFromGUID2(id, text, 64);
    return WideString(text);
}

// A line of exactly `length` bytes that stands in for the rows of a write that did not
// wholly reach the file: a comment where there is room for its mark, else a line end.
std::string CutRowComment(size_t length)
{
    std::string line(length, ' ');
    if (length >= 2) {
        line[length - 2] = '\r';
        line[length - 1] = '\n';
    } else if (length == 1) {
        line[0] = '\n';
    }
    if (length >= 3) {
        line[0] = '#';
        static const char note[] = " the rows of the last write could not be written whole";
        if (length - 3 >= sizeof(note) - 1) memcpy(&line[1], note, sizeof(note) - 1);
    }
    return line;
}

// Standard output as the file. Bytes that went out to a pipe or console cannot be taken
// back; standard output sent to a file on a disk is cut back like a file of our own, so
// that a full disk leaves whole rows there too.
class OutputSink : public CsvRecorder::Sink {
public:
    explicit OutputSink(HANDLE output) : m_output(output)
    {
        LARGE_INTEGER none = {}, start = {};
        m_seekable = GetFileType(output) == FILE_TYPE_DISK && SetFilePointerEx(output, none, &start, FILE_CURRENT);
        m_start = start.QuadPart;
    }
    int Write(const void* bytes, DWORD size, DWORD& error) override
    {
        const char* at = (const char*)bytes;
        while (size > 0) {
            // In parts, each counted as it goes out: a reader that takes its time is seen
            // taking the rows, and the end of the run waits for it.
            DWORD part = size < WritePart ? size : WritePart;
            // A part ends between characters, never inside one's UTF-8 bytes.
            while (part < size && part > 1 && ((unsigned char)at[part] & 0xC0) == 0x80) part--;
            DWORD written = 0;
            if (!WriteFile(m_output, at, part, &written, nullptr)) {
                error = GetLastError() ? GetLastError() : (DWORD)ERROR_WRITE_FAULT;
                return 0;
            }
            if (written == 0) {
                error = ERROR_WRITE_FAULT;
                return 0;
            }
            at += written;
            size -= written;
            InterlockedExchangeAdd64(&m_progress, (LONGLONG)written);
        }
        return 1;
    }
    int Truncate(ULONGLONG size) override
    {
        if (!m_seekable) return 0;
        LARGE_INTEGER at;
        at.QuadPart = m_start + (LONGLONG)size;
        if (!SetFilePointerEx(m_output, at, nullptr, FILE_BEGIN)) return 0;
        if (SetEndOfFile(m_output)) return 1;
        // A handle that may not shorten its file (one the shell opened, on some systems):
        // what reached it of the write that failed becomes a comment line of the same
        // length, written where it lies, so that a full disk has room for it.
        LARGE_INTEGER end = {}, after = {};
        if (!GetFileSizeEx(m_output, &end)) return 0;
        if (end.QuadPart <= at.QuadPart) return end.QuadPart == at.QuadPart ? 1 : 0;
        if (end.QuadPart - at.QuadPart > 1024 * 1024) return 0;
        std::string line = CutRowComment((size_t)(end.QuadPart - at.QuadPart));
        DWORD written = 0;
        // A handle that only appends would put the line after the cut-off row: the file's
        // size tells whether it went where it lies.
        return SetFilePointerEx(m_output, at, nullptr, FILE_BEGIN) &&
                       WriteFile(m_output, line.data(), (DWORD)line.size(), &written, nullptr) &&
                       written == line.size() && GetFileSizeEx(m_output, &after) && after.QuadPart == end.QuadPart
                   ? 1
                   : 0;
    }

    LONGLONG Progress() const override { return InterlockedCompareExchange64(const_cast<volatile LONGLONG*>(&m_progress), 0, 0); }

private:
    static const DWORD WritePart = 16 * 1024;
    HANDLE m_output;
    volatile LONGLONG m_progress = 0;
    bool m_seekable = false;
    LONGLONG m_start = 0;
};

// The end of the run, from Ctrl+C, Ctrl+Break or the console's close.
EventHolder g_stop;
EventHolder g_finished;
// The run's exit code, set before g_finished.
volatile LONG g_result = RecorderDone;

void Finish(int result)
{
    InterlockedExchange(&g_result, result);
    g_finished.Set();
}

BOOL WINAPI ConsoleControl(DWORD event)
{
    g_stop.Set();
    // Closing the console (or the session's end) ends the process once this answers:
    // the file's last rows and the sensors' intervals are finished first, and the process
    // ends with the run's own code rather than the system's.
    if ((event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) &&
        g_finished.Handle() && WaitForSingleObject(g_finished.Handle(), CloseGrace) == WAIT_OBJECT_0)
        ExitProcess((UINT)g_result);
    return TRUE;
}

// A console program that uses windows hears of a log-off or shutdown only through a
// top-level window (its console handler is not called for them then): a hidden one on a
// thread of its own, which ends the run as the console's close does and holds the
// session's end until the file's last rows and the intervals are done.
const wchar_t SessionWindowClass[] = L"OrvaneRecordSession";

LRESULT CALLBACK SessionProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_QUERYENDSESSION) return TRUE;  // the run goes on should the end be called off
    if (message == WM_ENDSESSION) {
        if (wParam) {
            g_stop.Set();
            WaitForSingleObject(g_finished.Handle(), CloseGrace);
        }
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

DWORD SessionRoutine(void* ready, UINT_PTR)
{
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = SessionProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = SessionWindowClass;
    RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(0, SessionWindowClass, L"orvane-record", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  windowClass.hInstance, nullptr);
    SetEvent((HANDLE)ready);
    MSG message;
    while (window && GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    if (window) DestroyWindow(window);
    return 0;
}

// The session's window from the start of the run to its end; the end lets a session's
// end (or a console's close) that waits go, then closes the window.
class SessionWatch {
public:
    SessionWatch()
    {
        EventHolder ready;
        if (ready.Create(TRUE, FALSE) && m_thread.Start(SessionRoutine, ready.Handle(), 0))
            WaitForSingleObject(ready.Handle(), INFINITE);  // the routine sets it whatever befalls its window
    }
    ~SessionWatch()
    {
        g_finished.Set();
        if (m_thread.Running()) {
            PostThreadMessageW(m_thread.ThreadId(), WM_QUIT, 0, 0);
            m_thread.WaitWithoutMessages(2000);
        }
    }

private:
    WorkerThread m_thread;
};

// The sensors the command line chose: every one when it named none.
struct Choice {
    std::vector<SensorSelector> selectors;

    bool Wants(const GUID& id, const wchar_t* name) const
    {
        if (selectors.empty()) return true;
        for (const SensorSelector& selector : selectors)
            if (SelectorMatches(selector, id, name)) return true;
        return false;
    }
    static bool Chosen(const SensorRecord* record, void* self)
    {
        return static_cast<const Choice*>(self)->Wants(record->id, record->friendlyName.Text());
    }
};

// Reports counted per sensor, for the progress line.
class ReportCounter : public ReportFeed::Listener {
public:
    explicit ReportCounter(const Choice& choice) : m_choice(choice) { m_lock.Initialise(); }

    void OnReport(SensorRecord* record, ISensorDataReport*, const FILETIME&) override
    {
        if (!m_choice.Wants(record->id, record->friendlyName.Text())) return;
        m_lock.Enter();
        try {
            Sensor* found = nullptr;
            for (Sensor& sensor : m_sensors)
                if (IsEqualGUID(sensor.id, record->id)) found = &sensor;
            if (!found) {
                m_sensors.push_back(Sensor{record->id, Printable(record->friendlyName.Text()), 0, 0});
                found = &m_sensors.back();
            }
            found->reports++;
        } catch (...) {
        }
        m_lock.Leave();
    }

    // "Name 100.0/s" for each sensor since the last call, `seconds` ago.
    void AppendRates(double seconds, WideString& text)
    {
        m_lock.Enter();
        for (Sensor& sensor : m_sensors) {
            double rate = seconds > 0 ? (double)(sensor.reports - sensor.shown) / seconds : 0;
            sensor.shown = sensor.reports;
            text.AppendFormat(L", %ls %.1f/s", sensor.name.IsEmpty() ? IdText(sensor.id).Text() : sensor.name.Text(),
                              rate);
        }
        m_lock.Leave();
    }

private:
    struct Sensor {
        GUID id;
        WideString name;
        LONGLONG reports;
        LONGLONG shown;
    };
    const Choice& m_choice;
    CriticalSectionHolder m_lock;
    std::vector<Sensor> m_sensors;  // guarded by m_lock
};

int List()
{
    SensorManager manager;
    manager.EnumerateSensors();
    if (!manager.HasPlatformManager()) {
        Say(L"orvane-record: the sensor platform is not available on this system.\n");
        return RecorderNoPlatform;
    }
    WideString out(L"ID\tName\tType\tCategory\tState\tInterval (ms)\tMinimum interval (ms)\r\n");
    {
        ListLock lock(manager.Sensors());
        for (SensorRecord* record = manager.Sensors().First(); record; record = SensorManager::Next(record)) {
            GUID type = GUID_NULL;
            SensorState state = SENSOR_STATE_ERROR;
            WideString typeText, categoryText, stateText;
            DWORD current = 0, minimum = 0;
            if (record->sensor) {
                record->sensor->GetType(&type);
                if (SUCCEEDED(record->sensor->GetState(&state)))
                    StateWord((long)state, stateText);
                ReadReportIntervals(record->sensor, current, minimum);
            }
            GuidDisplayName(type, typeText);
            GuidDisplayName(record->category, categoryText);
            out.AppendFormat(L"%ls\t%ls\t%ls\t%ls\t%ls\t%lu\t%lu\r\n", IdText(record->id).Text(),
                             Printable(record->friendlyName.Text()).Text(), typeText.Text(), categoryText.Text(), stateText.Text(),
                             (unsigned long)current, (unsigned long)minimum);
        }
    }
    Write(STD_OUTPUT_HANDLE, out);
    manager.ReleaseSensors();
    return RecorderDone;
}

WideString DisplayName(const SensorRecord* record)
{
    return Printable(record->friendlyName.IsEmpty() ? IdText(record->id).Text() : record->friendlyName.Text());
}

// Which sensors the selectors name now. A name that two sensors answer to is an error,
// and so is a selector nobody answers to.
int CheckChoice(Choice& choice, DWORD interval)
{
    SensorManager manager;
    manager.EnumerateSensors();
    if (!manager.HasPlatformManager()) {
        Say(L"orvane-record: the sensor platform is not available on this system.\n");
        return RecorderNoPlatform;
    }
    int result = RecorderDone;
    size_t present = 0;
    {
        ListLock lock(manager.Sensors());
        for (SensorRecord* record = manager.Sensors().First(); record; record = SensorManager::Next(record)) present++;
        for (SensorSelector& selector : choice.selectors) {
            // An ID that a sensor has is that sensor's, whatever another one is called.
            if (selector.byId)
                for (SensorRecord* record = manager.Sensors().First(); record; record = SensorManager::Next(record))
                    if (IsEqualGUID(record->id, selector.id)) selector.byName = false;
            std::vector<SensorRecord*> matches;
            for (SensorRecord* record = manager.Sensors().First(); record; record = SensorManager::Next(record))
                if (SelectorMatches(selector, record->id, record->friendlyName.Text())) matches.push_back(record);
            // A sensor that left and came back may be there twice, under one ID.
            std::vector<GUID> ids;
            for (SensorRecord* match : matches) {
                bool known = false;
                for (const GUID& id : ids) known = known || IsEqualGUID(id, match->id);
                if (!known) ids.push_back(match->id);
            }
            if (ids.size() > 1) {
                WideString which;
                for (size_t i = 0; i < ids.size(); i++)
                    which.AppendFormat(L"%ls%ls", i == 0 ? L"" : i + 1 == ids.size() ? L" and " : L", ",
                                       IdText(ids[i]).Text());
                Say(L"orvane-record: \"%ls\" names %u sensors: %ls. Choose one by its ID.\n", selector.text.Text(),
                    (unsigned)ids.size(), which.Text());
                result = RecorderBadArguments;
                break;
            }
            if (matches.empty()) {
                Say(L"orvane-record: no sensor matches \"%ls\" (see orvane-record --list).\n", selector.text.Text());
                if (result == RecorderDone) result = RecorderNoSensor;
            }
        }
    }
    // An interval a chosen sensor cannot keep is refused before any sensor is asked.
    if (result == RecorderDone && interval) {
        ListLock lock(manager.Sensors());
        for (SensorRecord* record = manager.Sensors().First(); record; record = SensorManager::Next(record)) {
            if (!record->sensor || !choice.Wants(record->id, record->friendlyName.Text())) continue;
            DWORD current = 0, minimum = 0;
            ReadReportIntervals(record->sensor, current, minimum);
            if (minimum && interval < minimum) {
                Say(L"orvane-record: %ls cannot report more often than every %lu ms; give --interval %lu or more, or "
                    L"0 for its default.\n",
                    DisplayName(record).Text(), (unsigned long)minimum, (unsigned long)minimum);
                result = RecorderBadArguments;
                break;
            }
        }
    }
    if (result == RecorderDone && choice.selectors.empty() && present == 0) {
        Say(L"orvane-record: there is no sensor to record.\n");
        result = RecorderNoSensor;
    }
    manager.ReleaseSensors();
    return result;
}

// Whether `path` names a file on a disk or nothing yet (not a device such as COM1 or CON,
// which the recording would otherwise write to, and which may never take the bytes).
bool IsDiskFileOrNone(const wchar_t* path)
{
    HANDLE opened = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return true;
    DWORD type = GetFileType(opened);
    CloseHandle(opened);
    return type == FILE_TYPE_DISK;
}

// A chosen sensor's interval while recording, and the one to put back.
// Kept by the sensor's ID: a sensor that leaves and comes back (as a new object) is asked
// once, and its first interval is the one put back.
struct IntervalChange {
    GUID id;
    ISensor* sensor;
    WideString name;
    DWORD former;
};

// Asks each chosen sensor of the feed not asked yet for `interval`, keeping what it
// reported at before.
void AskIntervals(ReportFeed& feed, const Choice& choice, DWORD interval, std::vector<IntervalChange>& changes)
{
    SensorManager& sensors = feed.Manager();
    ListLock lock(sensors.Sensors());
    for (SensorRecord* record = sensors.Sensors().First(); record; record = SensorManager::Next(record)) {
        if (!record->sensor || record->Left() || !choice.Wants(record->id, record->friendlyName.Text())) continue;
        bool asked = false;
        for (const IntervalChange& change : changes) asked = asked || IsEqualGUID(change.id, record->id);
        if (asked) continue;
        WideString name = DisplayName(record);
        DWORD former = 0, minimum = 0;
        ReadReportIntervals(record->sensor, former, minimum);
        if (former == 0) {
            // What could not be read could not be put back.
            Say(L"%ls: its report interval cannot be read, so it is left as it is.\n", name.Text());
            continue;
        }
        WideString answer;
        SetReportInterval(record->sensor, interval, answer);
        Say(L"%ls: asked for %lu ms (it reported every %lu ms). %ls\n", name.Text(), (unsigned long)interval,
            (unsigned long)former, answer.Text());
        record->sensor->AddRef();
        try {
            changes.push_back(IntervalChange{record->id, record->sensor, name, former});
        } catch (...) {
            record->sensor->Release();
        }
    }
}

void AppendStats(WideString& out, HealthSource& health, const WideString& name, const GUID& id)
{
    std::vector<DetailRow> rows;
    health.AppendRows(rows);
    out.AppendFormat(L"%ls %ls\r\n", name.Text(), IdText(id).Text());
    for (const DetailRow& row : rows) {
        if (row.text.IsEmpty()) continue;  // the section's heading
        out.AppendFormat(L"  %ls: %ls\r\n", row.name.Text(), row.text.Text());
    }
}

int Record(const RecorderOptions& options)
{
    Choice choice;
    for (const WideString& text : options.sensors) choice.selectors.push_back(MakeSelector(text));
    bool toOutput = options.file.Equals(L"-");
    // How messages name where the rows go.
    WideString target;
    if (toOutput)
        target.Assign(L"standard output");
    else
        target.Format(L"\"%ls\"", options.file.Text());

    // Nothing is changed or written until every check passed.
    DWORD attributes = toOutput ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(options.file);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        Say(L"orvane-record: \"%ls\" is a folder; name a file in it.\n", options.file.Text());
        return RecorderBadArguments;
    }
    if (!toOutput && (IsDeviceName(options.file) || !IsDiskFileOrNone(options.file))) {
        Say(L"orvane-record: \"%ls\" is a device, not a file.\n", options.file.Text());
        return RecorderBadArguments;
    }
    if (!toOutput && !options.force && attributes != INVALID_FILE_ATTRIBUTES) {
        Say(L"orvane-record: \"%ls\" exists already; give --force to replace it.\n", options.file.Text());
        return RecorderBadArguments;
    }
    if (!g_stop.Create(TRUE, FALSE) || !g_finished.Create(TRUE, FALSE)) {
        Say(L"orvane-record: the recording could not start: %ls\n", ErrorText(GetLastError()).Text());
        return RecorderWriteFailed;
    }
    // From here Ctrl+C ends the run, also while the sensors are first looked for, and even
    // when whoever started the program let it pass (a new process group).
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(ConsoleControl, TRUE);
    // Ctrl+C meanwhile ends the run as soon as it starts: the file is made with its header
    // and no row, as a run ended at once would leave it.
    int checked = CheckChoice(choice, options.hasInterval ? options.interval : 0);
    if (checked != RecorderDone) {
        Finish(checked);
        return checked;
    }

    // Whichever way the run ends, a console's close or a session's end waiting for it is
    // let go.
    SessionWatch session;
    HWND window = CreateWindowExW(0, L"Message", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr),
                                  nullptr);

    ReportFeed feed;
    feed.SetWindow(window, SensorArrivedMessage, SensorsDepartedMessage);
    ReportCounter counter(choice);
    // The counter holds the feed's sensors from first to last, so that the recording's
    // end and the intervals' return happen while they are still there.
    feed.Add(&counter);
    SensorRecording recording(feed);
    recording.Choose(Choice::Chosen, &choice);
    DWORD error = 0;
    int started = toOutput ? recording.StartWith(new OutputSink(GetStdHandle(STD_OUTPUT_HANDLE)), L"standard output",
                                                 window, WriteFailedMessage, error)
                           : recording.Start(options.file, window, WriteFailedMessage, error);
    if (!started) {
        Say(L"orvane-record: %ls could not be written: %ls\n", target.Text(), ErrorText(error).Text());
        feed.Remove(&counter);
        Finish(RecorderWriteFailed);
        return RecorderWriteFailed;
    }

    // The chosen sensors present now: their intervals and their health.
    std::vector<IntervalChange> changes;
    std::vector<std::unique_ptr<HealthSource>> health;
    std::vector<WideString> healthNames;
    std::vector<GUID> healthIds;
    std::vector<DWORD> healthIntervals;
    if (options.hasInterval) AskIntervals(feed, choice, options.interval, changes);
    if (options.stats) {
        SensorManager& sensors = feed.Manager();
        ListLock lock(sensors.Sensors());
        for (SensorRecord* record = sensors.Sensors().First(); record; record = SensorManager::Next(record)) {
            if (!record->sensor || record->Left() || !choice.Wants(record->id, record->friendlyName.Text())) continue;
            std::unique_ptr<HealthSource> source(new HealthSource(record->id, feed.Names()));
            DWORD current = 0, minimum = 0;
            ReadReportIntervals(record->sensor, current, minimum);
            source->SetIntervals(current, minimum);
            health.push_back(std::move(source));
            healthIntervals.push_back(current);
            healthNames.push_back(DisplayName(record));
            healthIds.push_back(record->id);
        }
    }
    for (auto& source : health) feed.Add(source.get());

    bool console = IsConsole(STD_ERROR_HANDLE);
    ULONGLONG start = TickCount64(), lastProgress = start;
    ULONGLONG progressEvery = console ? 1000 : 10000;
    ULONGLONG end = options.hasSeconds ? start + (ULONGLONG)options.seconds * 1000 : ~0ull;
    int shownLength = 0;
    bool failed = false;
    for (;;) {
        ULONGLONG now = TickCount64();
        if (now >= end) break;
        ULONGLONG next = lastProgress + progressEvery;
        if (next > end) next = end;
        DWORD wait = next > now ? (DWORD)(next - now) : 0;
        HANDLE stop = g_stop.Handle();
        DWORD woken = MsgWaitForMultipleObjects(1, &stop, FALSE, wait, QS_ALLINPUT);
        if (woken == WAIT_OBJECT_0) break;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == SensorArrivedMessage) {
                feed.SensorArrived();
                // A chosen sensor that arrived is asked for the interval too.
                if (options.hasInterval) AskIntervals(feed, choice, options.interval, changes);
            }
            else if (message.message == SensorsDepartedMessage)
                feed.SensorsDeparted();
            else if (message.message == WriteFailedMessage)
                failed = true;
            else
                DispatchMessageW(&message);
        }
        if (failed) break;
        now = TickCount64();
        if (now - lastProgress >= progressEvery) {
            WideString line;
            line.Format(L"%I64d rows written, %I64d dropped", recording.Written(), recording.Dropped());
            counter.AppendRates((double)(now - lastProgress) / 1000.0, line);
            lastProgress = now;
            if (console) {
                // One screen line: a longer one would wrap, and the next could only
                // rewrite its last part.
                CONSOLE_SCREEN_BUFFER_INFO screen;
                if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &screen) && screen.dwSize.X > 4 &&
                    line.Length() >= screen.dwSize.X) {
                    WideString cut;
                    cut.Assign(line.Text(), screen.dwSize.X - 4);
                    cut.Append(L"...");
                    line = static_cast<WideString&&>(cut);
                }
                int length = line.Length();
                // Rewritten in place: what a longer line before left is blanked.
                while (line.Length() < shownLength) line.Append(L' ');
                shownLength = length;
                Say(L"\r%ls", line.Text());
            } else {
                Say(L"%ls\n", line.Text());
            }
        }
    }
    if (console && shownLength > 0) Say(L"\n");

    // The health as it was when the run ended, before anything else takes time.
    ULONGLONG ran = TickCount64() - start;
    int result = RecorderDone;
    DWORD statsTo = toOutput ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE;
    WideString stats, verdicts;
    for (size_t i = 0; i < health.size(); i++) {
        AppendStats(stats, *health[i], healthNames[i], healthIds[i]);
        WideString verdict;
        double recent = 0;
        int kept = health[i]->Verdict(verdict, &recent);
        if (kept == 0) {
            verdicts.AppendFormat(L"orvane-record: %ls failed its verdict: %ls\n", healthNames[i].Text(), verdict.Text());
            result = RecorderVerdictFailed;
        } else if (kept < 0 && StoppedReporting(ran, healthIntervals[i], recent)) {
            // Too few reports for a verdict from a sensor that should have sent more: it
            // stopped, which a pipeline wants to hear of most.
            verdicts.AppendFormat(L"orvane-record: %ls failed its verdict: %.0f %ls in the last 10 s, fewer than "
                                  L"half of the %.3g its interval of %lu ms brings (%ls)\n",
                                  healthNames[i].Text(), recent, recent == 1 ? L"report" : L"reports",
                                  10000.0 / healthIntervals[i], (unsigned long)healthIntervals[i], verdict.Text());
            result = RecorderVerdictFailed;
        }
    }

    // The former intervals go back first, also after Ctrl+C: nothing after this (a file
    // or pipe that takes its time, the end of a console's grace) can keep them away.
    for (IntervalChange& change : changes) {
        // The sensor as it is now, should it have come back as a new object.
        ISensor* sensor = change.sensor;
        {
            ListLock lock(feed.Manager().Sensors());
            for (SensorRecord* record = feed.Manager().Sensors().First(); record; record = SensorManager::Next(record))
                if (IsEqualGUID(record->id, change.id) && record->sensor && !record->Left()) sensor = record->sensor;
            sensor->AddRef();
        }
        WideString answer;
        SetReportInterval(sensor, change.former, answer);
        sensor->Release();
        Say(L"%ls: interval put back to %lu ms. %ls\n", change.name.Text(), (unsigned long)change.former, answer.Text());
        change.sensor->Release();
    }
    changes.clear();

    if (!stats.IsEmpty()) Write(statsTo, stats);

    if (!verdicts.IsEmpty()) Say(L"%ls", verdicts.Text());

    // The file ends with whole rows; the counter keeps the sensors meanwhile. A file or
    // pipe that takes no bytes for this long ends the run as a failed write.
    if (!recording.Stop(StopPatience, true) || failed) {
        DWORD failure = recording.Failure();
        // Bytes that reached a pipe, or a file that could not be cut back, may end in part
        // of a row.
        const wchar_t* whole = recording.CutShort() || (toOutput && !IsDiskOutput())
                                   ? L"the last of them may be cut short"
                                   : L"each of them whole";
        if (failure == ERROR_TIMEOUT)
            Say(L"orvane-record: the recording stopped because %ls took no bytes for %lu seconds. %I64d %ls "
                L"written before; the last of them may be cut short.\n",
                target.Text(), (unsigned long)(StopPatience / 1000), recording.Written(),
                recording.Written() == 1 ? L"row was" : L"rows were");
        else if (failure == ERROR_DISK_FULL)
            Say(L"orvane-record: the recording stopped because the disk is full. %ls holds the %I64d %ls written "
                L"before, %ls.\n",
                toOutput ? L"Standard output" : target.Text(), recording.Written(), Rows(recording.Written()), whole);
        else
            Say(L"orvane-record: the recording stopped because %ls could not be written: %ls %I64d %ls written "
                L"before, %ls.\n",
                target.Text(), ErrorText(failure ? failure : (DWORD)ERROR_WRITE_FAULT).Text(), recording.Written(),
                recording.Written() == 1 ? L"row was" : L"rows were", whole);
        result = RecorderWriteFailed;
    } else {
        Say(L"orvane-record: %I64d %ls written to %ls", recording.Written(), Rows(recording.Written()), target.Text());
        if (recording.Dropped() > 0) Say(L", %I64d dropped", recording.Dropped());
        Say(L".\n");
    }

    for (auto& source : health) feed.Remove(source.get());
    feed.Remove(&counter);
    if (window) DestroyWindow(window);
    Finish(result);
    return result;
}

}  // namespace

int wmain(int count, wchar_t** arguments)
{
    RecorderOptions options;
    WideString problem;
    if (!ParseRecorderArguments(count - 1, arguments + 1, options, problem)) {
        Say(L"orvane-record: %ls\nTry orvane-record --help.\n", problem.Text());
        return RecorderBadArguments;
    }
    if (options.help) {
        Write(STD_OUTPUT_HANDLE, RecorderUsage);
        return RecorderDone;
    }
    if (options.list) return List();
    return Record(options);
}
