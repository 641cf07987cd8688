// The console recorder, started as a script starts it, against the simulator: its output,
// its files and its exit codes.
#include <gtest/gtest.h>

#include <windows.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "harness/Harness.h"

namespace {

// The same full path serves as the program to start and, quoted, as the first word of the command
// line that Start builds.
std::wstring Recorder()
{
    return harness::BuildDir() + L"bin\\orvane-record.exe";
}

void UseScenario(const char* text)
{
    // Every call writes the same scratch file, so a later call in a test replaces the scenario of
    // an earlier one. The variable is set in this process, and recorders started afterwards
    // inherit it because Start passes no environment of its own. If the write fails, ASSERT_TRUE
    // returns from this helper and the variable keeps its former value.
    std::wstring path = harness::ScratchDir(L"recorder-scenario") + L"world.scenario";
    ASSERT_TRUE(harness::WriteFileBytes(path, text));
    SetEnvironmentVariableW(L"SENSORSIM_SCENARIO", path.c_str());
}

// One run of the recorder with its standard output and error in files.
struct RecorderRun {
    // Zeroed so the destructor can tell a run that never started, with no process handle, from one
    // that did.
    PROCESS_INFORMATION process = {};
    std::wstring out, err;

    ~RecorderRun()
    {
        if (process.hProcess) {
            // A run still going when the object leaves scope, as after a failed ASSERT inside a
            // test, is ended here so no recorder outlives its test. A finished run only has its
            // handles closed.
            if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process.hProcess, 99);
            CloseHandle(process.hProcess);
            CloseHandle(process.hThread);
        }
    }
    // `output`: where standard output goes, when not beside the standard error.
    bool Start(const std::wstring& arguments, const wchar_t* name, DWORD flags = 0, const std::wstring& output = L"")
    {
        // Each name gets its own scratch folder. The standard error always goes to err.txt there,
        // and the standard output goes to out.txt unless `output` names another file.
        std::wstring folder = harness::ScratchDir(name);
        out = output.empty() ? folder + L"out.txt" : output;
        err = folder + L"err.txt";
        // These handles are inheritable and reach the recorder because CreateProcessW below passes
        // TRUE for inheritance. CREATE_ALWAYS empties what a former run with the same name left,
        // and FILE_SHARE_READ lets the test read the files while the recorder still writes them.
        SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
        HANDLE outFile = CreateFileW(out.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
        HANDLE errFile = CreateFileW(err.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = outFile;
        startup.hStdError = errFile;
        std::wstring command = L"\"" + Recorder() + L"\" " + arguments;
        // CreateProcessW may write into its command-line buffer, so the line is copied into a
        // writable, zero-ended vector instead of handing over the string's own buffer.
        std::vector<wchar_t> line(command.begin(), command.end());
        line.push_back(L'\0');
        bool started = CreateProcessW(Recorder().c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                      &startup, &process) != 0;
        // By now the recorder holds its own inherited copies, so closing these leaves its output
        // open. They are closed whether or not the start succeeded.
        CloseHandle(outFile);
        CloseHandle(errFile);
        return started;
    }
    // The exit code, or -1 when it did not end within the time.
    long Wait(DWORD timeout = 60000)
    {
        DWORD code = 0;
        // Any result but WAIT_OBJECT_0, WAIT_TIMEOUT included, gives -1. So Wait(0) on a running
        // recorder returns -1 at once and serves as a poll. Once the recorder has ended, its DWORD
        // code comes back as a long, for example 4.
        if (WaitForSingleObject(process.hProcess, timeout) != WAIT_OBJECT_0 || !GetExitCodeProcess(process.hProcess, &code))
            return -1;
        return (long)code;
    }
    std::string Out() const { return harness::ReadFileBytes(out); }
    std::string Err() const { return harness::ReadFileBytes(err); }
};

// Returns -2 when the recorder could not be started, -1 when it ran past Wait's 60 seconds, and
// otherwise its exit code. Both output files are read after the wait, whatever its result.
long RunToEnd(const std::wstring& arguments, const wchar_t* name, std::string& out, std::string& err)
{
    RecorderRun run;
    if (!run.Start(arguments, name)) return -2;
    long code = run.Wait();
    out = run.Out();
    err = run.Err();
    return code;
}

// The rows of a recording, split at commas outside quotes.
std::vector<std::vector<std::string>> Rows(const std::string& bytes)
{
    std::vector<std::vector<std::string>> rows;
    // A row starts with one empty field, so each comma adds the next field and a line without
    // commas still gives one field.
    std::vector<std::string> row(1);
    bool quoted = false;
    // A leading UTF-8 byte order mark is skipped so it does not become part of the header's first
    // field.
    size_t start = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    for (size_t i = start; i < bytes.size(); i++) {
        char c = bytes[i];
        if (quoted) {
            // Inside quotes, a doubled quote stands for one quote, and commas and line breaks
            // belong to the field. For example, "a ""b"", c" yields the field a "b", c.
            if (c == '"' && i + 1 < bytes.size() && bytes[i + 1] == '"') {
                row.back() += '"';
                i++;
            } else if (c == '"') {
                quoted = false;
            } else {
                row.back() += c;
            }
        } else if (c == '"') {
            // A quote opens a quoted stretch wherever it appears in a field, not only at the
            // field's start.
            quoted = true;
        } else if (c == ',') {
            row.emplace_back();
        } else if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            rows.push_back(row);
            row.assign(1, std::string());
            i++;
        } else {
            row.back() += c;
        }
    }
    return rows;
}

// Runs the project's reader of recordings (as a spreadsheet reads them) on `file`.
::testing::AssertionResult ReadsBack(const std::wstring& file, const char* counter)
{
    // The report lands beside the recording, so the folder of `file` must have room for it. This
    // is why the full-disk test copies its recordings to another volume before checking them.
    std::wstring report = file + L".check.txt";
    // The counter is put in single quotes for the shell, so a name with spaces stays one argument.
    // Both output streams of the reader go into the report.
    std::string command = "python3 " + harness::UnixPath(harness::SourceDir() + L"tests\\app\\check_recording.py") +
                          " " + harness::UnixPath(file) + " '" + counter + "' - --whole > " +
                          harness::UnixPath(report) + " 2>&1";
    // Only exit status 0 passes. Any other status gives a failure that carries the report's text
    // as its message.
    if (harness::RunUnix(std::wstring(command.begin(), command.end())) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << harness::ReadFileBytes(report);
}

// The two sensors have different IDs and names, so a test that chooses Counter can also check that
// Other's rows are kept out. Counter reports two values each time, which the row count in the
// ordering test relies on.
const char* CounterScenario =
    "sensor {6C000071-1111-2222-3333-444444444444}\nname \"Counter\"\ninterval 10\n"
    "value SENSOR_DATA_TYPE_CUSTOM_VALUE1 ui4 counter 0 1\n"
    "value SENSOR_DATA_TYPE_CUSTOM_VALUE2 r8 const 0.25\n"
    "sensor {6C000072-1111-2222-3333-444444444444}\nname \"Other\"\ninterval 20\n"
    "value SENSOR_DATA_TYPE_CUSTOM_VALUE1 ui4 counter 1000 1\n";

}  // namespace

TEST(RecorderConsole, ListsTheDemoSensorsAndTellsItsUsage)
{
    // Clearing the variable removes any scenario a former test set, so the listing below is
    // checked against the demo sensors.
    SetEnvironmentVariableW(L"SENSORSIM_SCENARIO", nullptr);
    std::string out, err;
    EXPECT_EQ(0, RunToEnd(L"--list", L"recorder-list", out, err)) << err;
    // Requiring find to return 0 pins the header to the very start of the output, tab-separated
    // and ended by CR LF.
    EXPECT_EQ(0u, out.find("ID\tName\tType\tCategory\tState\tInterval (ms)\tMinimum interval (ms)\r\n")) << out;
    for (const char* name : {"\tAccelerometer 3D\tACCELEROMETER 3D\tMOTION\tReady\t", "\tShaky Accelerometer\t"})
        EXPECT_NE(std::string::npos, out.find(name)) << name << "\n" << out;
    EXPECT_NE(std::string::npos, out.find("\tShaky Accelerometer\tACCELEROMETER 3D\tMOTION\tReady\t20\t16\r\n")) << out;

    // The same out and err strings are reused; RunToEnd replaces their contents.
    EXPECT_EQ(0, RunToEnd(L"--help", L"recorder-help", out, err));
    for (const char* said : {"--list", "--sensor", "--seconds", "--interval", "--stats", "--force", "Exit codes:",
                             "  0  done", "  1  a chosen sensor failed its verdict", "  2  bad arguments",
                             "  3  no sensor matched", "  4  the file could not be written",
                             "  5  the sensor platform is not available"})
        EXPECT_NE(std::string::npos, out.find(said)) << said;
}

TEST(RecorderConsole, RecordsEveryValueOfTheChosenSensorOnceInOrder)
{
    UseScenario(CounterScenario);
    std::wstring file = harness::ScratchDir(L"recorder-counter") + L"counter.csv";
    std::string out, err;
    ASSERT_EQ(0, RunToEnd(L"--sensor counter --seconds 5 \"" + file + L"\"", L"recorder-counter-run", out, err)) << err;
    EXPECT_TRUE(ReadsBack(file, "Counter"));
    // Row 0 is the header. Each data row has five fields: the time, the sensor's name, its ID, the
    // item and the value.
    std::vector<std::vector<std::string>> rows = Rows(harness::ReadFileBytes(file));
    ASSERT_GT(rows.size(), 100u);
    size_t counters = 0;
    for (size_t i = 1; i < rows.size(); i++) {
        ASSERT_EQ(5u, rows[i].size());
        EXPECT_EQ("Counter", rows[i][1]) << "only the chosen sensor";
        if (rows[i][3] == "CUSTOM VALUE1") counters++;
    }
    // Each Counter report gives one CUSTOM VALUE1 row and one CUSTOM VALUE2 row, so there are
    // twice as many data rows as VALUE1 rows. For example, 250 reports make 501 rows with the
    // header, and 501 - 1 = 250 × 2.
    EXPECT_EQ(rows.size() - 1, counters * 2) << "two values a report, each once";
    EXPECT_NE(std::string::npos, err.find(" rows written to ")) << err;

    // To standard output, for a pipe: the same rows, by ID.
    ASSERT_EQ(0, RunToEnd(L"--sensor {6C000072-1111-2222-3333-444444444444} --seconds 2 -", L"recorder-stdout", out, err))
        << err;
    // The reader script works on a file, so the piped output is saved into one first.
    std::wstring piped = harness::ScratchDir(L"recorder-stdout-file") + L"piped.csv";
    ASSERT_TRUE(harness::WriteFileBytes(piped, out));
    EXPECT_TRUE(ReadsBack(piped, "Other"));
    // Every row is checked, the header included. A row with a single field compares as empty.
    for (const auto& row : Rows(out)) EXPECT_NE("Counter", row.size() > 1 ? row[1] : "");
}

TEST(RecorderConsole, AnIntervalHoldsForTheRunAndTheFormerOneComesBack)
{
    // No --sensor is given below. The checks expect both Slow and Later to be asked for 20 ms,
    // though Later enters only 1000 ms into the run.
    UseScenario("sensor {6C000073-1111-2222-3333-444444444444}\nname \"Slow\"\ninterval 100\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE1 ui4 counter 0 1\n"
                "sensor {6C00007A-1111-2222-3333-444444444444} absent\nname \"Later\"\ninterval 100\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE1 ui4 counter 0 1\n"
                "at 1000 enter {6C00007A-1111-2222-3333-444444444444}\n");
    std::wstring file = harness::ScratchDir(L"recorder-interval") + L"interval.csv";
    std::string out, err;
    ASSERT_EQ(0, RunToEnd(L"--interval 20 --seconds 3 \"" + file + L"\"", L"recorder-interval-run", out, err)) << err;
    EXPECT_NE(std::string::npos, err.find("Slow: asked for 20 ms (it reported every 100 ms). The sensor now reports every 20 ms."))
        << err;
    EXPECT_NE(std::string::npos, err.find("Slow: interval put back to 100 ms. The sensor now reports every 100 ms."))
        << err;
    // A chosen sensor that arrives during the run is asked too, and put back.
    EXPECT_NE(std::string::npos, err.find("Later: asked for 20 ms (it reported every 100 ms).")) << err;
    EXPECT_NE(std::string::npos, err.find("Later: interval put back to 100 ms.")) << err;
    // At its own 100 ms the sensor could not have made more than 31 reports in 3 s.
    size_t slow = 0;
    // Each Slow report carries one value and so gives one row; rows are counted by the name field.
    for (const auto& row : Rows(harness::ReadFileBytes(file))) slow += row.size() > 1 && row[1] == "Slow" ? 1 : 0;
    // 41 lies well above the 31 that 100 ms allows and well below the roughly 150 that 20 ms
    // brings in 3 s. Passing shows the asked interval held for the run.
    EXPECT_GT(slow, 41u);
    EXPECT_TRUE(ReadsBack(file, "Slow"));
}

// Sends a console control event the way the system delivers one: a new thread of the
// process at the system's control routine, which calls the process's handlers.
bool SendControlEvent(HANDLE process, DWORD event)
{
    // The routine is looked up by name in kernel32 first and then in kernelbase. Without it the
    // event cannot be sent, and false comes back.
    FARPROC routine = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CtrlRoutine");
    if (!routine) routine = GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine");
    if (!routine) return false;
    // The event number travels as the thread's parameter. Closing the thread handle at once does
    // not stop the thread inside the recorder.
    HANDLE thread = CreateRemoteThread(process, nullptr, 0, (LPTHREAD_START_ROUTINE)(void*)routine,
                                       (void*)(UINT_PTR)event, 0, nullptr);
    if (!thread) return false;
    CloseHandle(thread);
    return true;
}

struct SessionSearch {
    // The ID of the recorder process whose window is sought.
    DWORD processId;
    // Starts null and stays null if no window matches.
    HWND found;
};

BOOL CALLBACK FindSessionWindow(HWND window, LPARAM parameter)
{
    // EnumWindows hands the SessionSearch back through its LPARAM.
    SessionSearch* search = (SessionSearch*)parameter;
    DWORD processId = 0;
    wchar_t name[64] = L"";
    GetWindowThreadProcessId(window, &processId);
    GetClassNameW(window, name, 64);
    // A window counts only if both its process and its class name match. The class name is read
    // into 64 characters. Returning TRUE moves on to the next window; FALSE stops the enumeration
    // at the first match.
    if (processId != search->processId || wcscmp(name, L"OrvaneRecordSession") != 0) return TRUE;
    search->found = window;
    return FALSE;
}

// The system's log-off as a program with windows hears of it: the question, then the end,
// which returns once the program is ready to be ended (it is ended right after).
bool EndSession(DWORD processId)
{
    SessionSearch search = {processId, nullptr};
    // EnumWindows visits top-level windows only, so the session window must be one.
    EnumWindows(FindSessionWindow, (LPARAM)&search);
    DWORD_PTR answer = 0;
    // The query waits up to 10 s. False comes back when no window was found, when the message
    // timed out, or when the recorder's answer was not TRUE, that is, it did not agree to end.
    if (!search.found ||
        !SendMessageTimeoutW(search.found, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 10000, &answer) ||
        answer != TRUE)
        return false;
    // WM_ENDSESSION with wParam TRUE tells the recorder the session really ends. The test waits up
    // to 20 s for the handler to return.
    return SendMessageTimeoutW(search.found, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 20000, &answer) != 0;
}

// The value only has to differ from the three console events in the cases below, so the loop can
// tell which case goes to EndSession.
const DWORD SessionEndEvent = 0x100;  // not a console event: the session's end above

TEST(RecorderConsole, CtrlCCtrlBreakAndCloseEndWithWholeRowsAndTheIntervalBack)
{
    UseScenario(CounterScenario);
    const struct {
        DWORD event;
        const wchar_t* name;
    } cases[] = {{CTRL_C_EVENT, L"recorder-ctrl-c"}, {CTRL_BREAK_EVENT, L"recorder-ctrl-break"},
                 {CTRL_CLOSE_EVENT, L"recorder-close"}, {SessionEndEvent, L"recorder-log-off"}};
    // An ASSERT failure in one case ends the whole test, so the later cases do not run.
    for (const auto& c : cases) {
        std::wstring file = harness::ScratchDir(c.name) + L"ended.csv";
        RecorderRun run;
        // The recording goes in one scratch folder, and the recorder's standard output and error
        // go in another, named with "-run".
        ASSERT_TRUE(run.Start(L"--sensor Counter --interval 10 \"" + file + L"\"", (std::wstring(c.name) + L"-run").c_str()));
        // Once rows reach the file.
        for (int i = 0; i < 600 && harness::ReadFileBytes(file).size() < 4096 && run.Wait(0) < 0; i++) Sleep(50);
        ASSERT_GE(harness::ReadFileBytes(file).size(), 4096u) << run.Err();
        if (c.event == SessionEndEvent) {
            // EndSession returns once the recorder's WM_ENDSESSION handler has returned, so the
            // file and the message must already be complete here.
            ASSERT_TRUE(EndSession(run.process.dwProcessId));
            // Done before the system would end the process.
            EXPECT_TRUE(ReadsBack(file, "Counter")) << "at the end of the session";
            EXPECT_NE(std::string::npos, run.Err().find("Counter: interval put back to 10 ms.")) << run.Err();
        } else {
            ASSERT_TRUE(SendControlEvent(run.process.hProcess, c.event)) << GetLastError();
        }
        // A console's close ends the process from its handler: with the run's own code too.
        EXPECT_EQ(0, run.Wait()) << run.Err();
        EXPECT_TRUE(ReadsBack(file, "Counter"));
        EXPECT_NE(std::string::npos, run.Err().find("Counter: interval put back to 10 ms.")) << run.Err();
    }
}

TEST(RecorderConsole, StatsSayWhyASensorThatDropsReportsFailsItsVerdict)
{
    // Lossy, Quits and Slow are chosen below; Steady is not. Quits leaves 1500 ms into the run.
    UseScenario("sensor {6C000074-1111-2222-3333-444444444444}\nname \"Lossy\"\ninterval 50\njitter 20\ndrop 10\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE1 r8 sine 1 1000\n"
                "sensor {6C000075-1111-2222-3333-444444444444}\nname \"Steady\"\ninterval 50\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE1 ui4 counter 0 1\n"
                "sensor {6C00007A-1111-2222-3333-444444444444}\nname \"Quits\"\ninterval 50\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE1 ui4 counter 0 1\n"
                "at 1500 leave {6C00007A-1111-2222-3333-444444444444}\n"
                "sensor {6C00007E-1111-2222-3333-444444444444}\nname \"Slow\"\ninterval 500\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE1 ui4 counter 0 1\n");
    std::wstring file = harness::ScratchDir(L"recorder-stats") + L"stats.csv";
    std::string out, err;
    // Exit code 1 is expected because at least one chosen sensor fails its verdict.
    EXPECT_EQ(1, RunToEnd(L"--sensor Lossy --sensor Quits --sensor Slow --stats --seconds 11 \"" + file + L"\"",
                          L"recorder-stats-run", out, err))
        << out << err;
    // A sensor that stopped reporting has too few reports for a verdict, and fails for that.
    EXPECT_NE(std::string::npos, err.find("Quits failed its verdict: ")) << err;
    // Quits leaves after 1500 ms, about 30 reports at 50 ms, which is far below half of the 200
    // the message states.
    EXPECT_NE(std::string::npos, err.find("fewer than half of the 200 its interval of 50 ms brings")) << err;
    // One at 500 ms sends about twenty in ten seconds, a verdict's least: one more or less
    // is no failure.
    EXPECT_EQ(std::string::npos, err.find("Slow failed")) << err;
    // Slow still gets a stats section on standard output, headed by its name and ID.
    EXPECT_NE(std::string::npos, out.find("Slow {6C00007E-1111-2222-3333-444444444444}\r\n")) << out;
    for (const char* said : {"Lossy {6C000074-1111-2222-3333-444444444444}\r\n", "  Reports received: ",
                             "  Interval by arrival: ", "  Late reports: ", "  Verdict: Does not keep its interval of 50 ms: "})
        EXPECT_NE(std::string::npos, out.find(said)) << said << "\n" << out;
    // Lossy fails because its reports arrive late, not because it has too few of them.
    EXPECT_NE(std::string::npos, err.find("Lossy failed its verdict: Does not keep its interval of 50 ms: ")) << err;
    EXPECT_NE(std::string::npos, err.find(" came later than 100 ms")) << err;
    EXPECT_EQ(std::string::npos, out.find("Steady")) << "only the chosen sensor";
}

TEST(RecorderConsole, BadInputChangesNothingAndSaysWhy)
{
    // Twin and twin differ only by case. One sensor is named with Twin's ID, another with an ID no
    // sensor has, and Slowest has a minimum report interval of 40 ms.
    UseScenario("sensor {6C000076-1111-2222-3333-444444444444}\nname \"Twin\"\ninterval 50\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE1 ui4 counter 0 1\n"
                "sensor {6C000077-1111-2222-3333-444444444444}\nname \"twin\"\ninterval 50\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE1 ui4 counter 0 1\n"
                "sensor {6C00007B-1111-2222-3333-444444444444}\nname \"\xC3\x89" "clairage\"\ninterval 50\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE1 ui4 counter 0 1\n"
                "sensor {6C0000AB-1111-2222-3333-444444444444}\nname \"{6C000076-1111-2222-3333-444444444444}\"\n"
                "interval 50\nvalue SENSOR_DATA_TYPE_CUSTOM_VALUE1 ui4 counter 0 1\n"
                "sensor {6C00007C-1111-2222-3333-444444444444}\nname \"{6C0000AA-1111-2222-3333-444444444444}\"\n"
                "interval 50\nvalue SENSOR_DATA_TYPE_CUSTOM_VALUE1 ui4 counter 0 1\n"
                "sensor {6C00007F-1111-2222-3333-444444444444}\nname \"Slowest\"\ninterval 100\n"
                "property SENSOR_PROPERTY_MIN_REPORT_INTERVAL ui4 40\nvalue SENSOR_DATA_TYPE_CUSTOM_VALUE1 ui4 counter 0 1\n");
    std::wstring folder = harness::ScratchDir(L"recorder-bad");
    std::wstring kept = folder + L"kept.csv";
    // kept exists before any run, so the case without --force must leave its bytes unchanged.
    ASSERT_TRUE(harness::WriteFileBytes(kept, "mine\r\n"));
    // fresh is quoted for the command line, and no case may create it.
    std::wstring fresh = L"\"" + folder + L"fresh.csv\"";
    const struct {
        // Passed after the program's path.
        std::wstring arguments;
        // The exit code expected.
        long code;
        // Text that must appear somewhere in the standard error.
        const char* says;
    } cases[] = {
        {L"--colour " + fresh, 2, "Unknown option \"--colour\"."},
        {L"--interval fast " + fresh, 2, "--interval must be a whole number of milliseconds from 0 to 4294967295"},
        {L"--interval 4294967296 " + fresh, 2, "not \"4294967296\""},
        {L"--interval -5 " + fresh, 2, "--interval must be a whole number"},
        {L"--seconds 0 " + fresh, 2, "--seconds must be a whole number from 1 to 31622400, not \"0\"."},
        {L"--seconds 2.5 " + fresh, 2, "--seconds must be a whole number"},
        {L"--seconds " , 2, "--seconds needs a number of seconds."},
        {L"--sensor", 2, "--sensor needs a sensor's ID or name."},
        {L"--seconds 1", 2, "Name the file to record to"},
        {L"--list " + fresh, 2, "--list takes no other options and no file."},
        {L"--sensor TWIN --interval 10 " + fresh, 2,
         "\"TWIN\" names 2 sensors: {6C000076-1111-2222-3333-444444444444} and {6C000077-1111-2222-3333-444444444444}."},
        {L"--sensor Nobody --interval 10 " + fresh, 3, "no sensor matches \"Nobody\""},
        {L"--sensor {6C000078-1111-2222-3333-444444444444} " + fresh, 3, "no sensor matches"},
        {L"--interval 10 \"" + kept + L"\"", 2, "exists already; give --force to replace it."},
        {L"--sensor --stats " + fresh, 2, "--sensor needs a sensor's ID or name."},
        {L"--interval 10 \"\"", 2, "The file's name is empty."},
        {L"--force \"" + folder.substr(0, folder.size() - 1) + L"\"", 2, "is a folder; name a file in it."},
        {L"--interval 10 NUL", 2, "\"NUL\" is a device, not a file."},
        {L"--force con.csv", 2, "\"con.csv\" is a device, not a file."},
        {L"--force CONOUT$", 2, "is a device, not a file."},
        {L"--force \"" + folder + L"LPT1 \"", 2, "is a device, not a file."},
        {L"--seconds 1 \"   \"", 2, "The file's name is empty."},
        {L"--sensor Slowest --interval 10 " + fresh, 2,
         "Slowest cannot report more often than every 40 ms; give --interval 40 or more, or 0 for its default."},
    };
    for (const auto& c : cases) {
        std::string out, err;
        // All cases share one scratch folder for the recorder's output; Start empties it each
        // time.
        EXPECT_EQ(c.code, RunToEnd(c.arguments, L"recorder-bad-run", out, err)) << c.says;
        EXPECT_NE(std::string::npos, err.find(c.says)) << err;
        // On bad input nothing reaches standard output, not even a header.
        EXPECT_EQ("", out) << c.says;
        // fresh.csv must not exist after any case. This holds the device, folder and sensor cases
        // to refusing before any file is opened.
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((folder + L"fresh.csv").c_str())) << c.says;
    }
    EXPECT_EQ("mine\r\n", harness::ReadFileBytes(kept)) << "an existing file stays as it was";

    // A name in another case of any letter is still the sensor's.
    std::string out, err;
    // The one run that should create fresh.csv comes after the loop, which checks that it never
    // appears.
    EXPECT_EQ(0, RunToEnd(L"--sensor \u00E9CLAIRAGE --seconds 1 " + fresh, L"recorder-bad-run", out, err)) << err;
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((folder + L"fresh.csv").c_str()));
    // So is a name shaped like an ID that no sensor has.
    std::wstring named = folder + L"named.csv";
    // The argument is in lower case, and no sensor has that ID, so it is taken as a name. Finding
    // the upper-case form in the file shows the sensor of that name was recorded.
    EXPECT_EQ(0, RunToEnd(L"--sensor {6c0000aa-1111-2222-3333-444444444444} --seconds 1 \"" + named + L"\"",
                          L"recorder-bad-run", out, err))
        << err;
    EXPECT_NE(std::string::npos, harness::ReadFileBytes(named).find("{6C0000AA-1111-2222-3333-444444444444}")) << err;
    // An ID a sensor has is that sensor's, though another is called by it.
    std::wstring byId = folder + L"by-id.csv";
    // This is Twin's ID and also the name of the sensor with ID {6C0000AB-...}. The file must hold
    // none of the latter's rows.
    EXPECT_EQ(0, RunToEnd(L"--sensor {6C000076-1111-2222-3333-444444444444} --seconds 1 \"" + byId + L"\"",
                          L"recorder-bad-run", out, err))
        << err;
    EXPECT_EQ(std::string::npos, harness::ReadFileBytes(byId).find("{6C0000AB-")) << "only the sensor of that ID";
}


TEST(RecorderConsole, AFullDiskEndsWithWholeRowsAndExitCode4)
{
    // Filler reports every 5 ms with a text value, so the file grows fast.
    UseScenario("sensor {6C000079-1111-2222-3333-444444444444}\nname \"Filler\"\ninterval 5\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE1 ui4 counter 0 1\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE2 lpwstr const \"a longer text that fills the disk sooner\"\n");
    harness::SmallVolume volume;
    // The recorder writes into this small volume's folder.
    ASSERT_TRUE(volume.Mount(L"recorder-full", "256k"));
    std::wstring file = volume.folder + L"full.csv";
    std::string out, err;
    EXPECT_EQ(4, RunToEnd(L"--seconds 120 \"" + file + L"\"", L"recorder-full-run", out, err)) << err;
    EXPECT_NE(std::string::npos, err.find("the recording stopped because the disk is full.")) << err;
    EXPECT_NE(std::string::npos, err.find("full.csv\" holds the ")) << err;
    std::string bytes = harness::ReadFileBytes(file);
    // At least half of the volume must have been written before the recorder stopped.
    EXPECT_GE(bytes.size(), 128u * 1024) << "the disk was filled";
    // The copy goes elsewhere because ReadsBack writes its report beside the file it checks, and
    // the full volume could not hold it.
    std::wstring copy = harness::ScratchDir(L"recorder-full-copy") + L"full.csv";
    ASSERT_TRUE(harness::WriteFileBytes(copy, bytes));
    EXPECT_TRUE(ReadsBack(copy, "Filler"));

    // Standard output sent to a file on the full disk: cut back to whole rows as well.
    ASSERT_TRUE(DeleteFileW(file.c_str()));
    std::wstring piped = volume.folder + L"piped.csv";
    RecorderRun run;
    // "-" sends rows to standard output, which Start points at piped on the full volume.
    ASSERT_TRUE(run.Start(L"--seconds 120 -", L"recorder-full-piped", 0, piped));
    EXPECT_EQ(4, run.Wait()) << run.Err();
    EXPECT_NE(std::string::npos, run.Err().find("the disk is full")) << run.Err();
    bytes = harness::ReadFileBytes(piped);
    EXPECT_GE(bytes.size(), 128u * 1024) << "the disk was filled";
    ASSERT_TRUE(harness::WriteFileBytes(copy, bytes));
    EXPECT_TRUE(ReadsBack(copy, "Filler"));

    // The same from a shell, whose file the program may not shorten: whole rows and at most
    // a comment where the cut-off row was.
    ASSERT_TRUE(DeleteFileW(piped.c_str()));
    std::string status = volume.unix + "-shell-status";
    // The shell line ends with echo, so Run returning 0 only says the line ran. The recorder's own
    // status is saved to a file and checked for 4 next, and its standard error is discarded.
    EXPECT_EQ(0, harness::SmallVolume::Run("wine '" + harness::UnixPath(harness::BuildDir() + L"bin\\orvane-record.exe") +
                                           "' --seconds 120 - > '" + volume.unix + "/shell.csv' 2>/dev/null; echo $? > '" +
                                           status + "'", 120000));
    EXPECT_EQ("4\n", harness::ReadFileBytes(harness::BuildDir() + L"scratch\\recorder-full-shell-status"));
    bytes = harness::ReadFileBytes(volume.folder + L"shell.csv");
    EXPECT_GE(bytes.size(), 128u * 1024) << "the disk was filled";
    ASSERT_TRUE(harness::WriteFileBytes(copy, bytes));
    EXPECT_TRUE(ReadsBack(copy, "Filler"));
}

TEST(RecorderConsole, AReaderThatTakesItsTimeGetsEveryRow)
{
    // Far more rows than the queue holds, read at about 400 KB a second: its rows go on
    // reaching the reader for longer than the end's patience with a pipe that stands still.
    UseScenario("sensor {6C00007D-1111-2222-3333-444444444444}\nname \"Burster\"\ninterval 10\nburst 1000 20\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE1 ui4 counter 0 1\nvalue SENSOR_DATA_TYPE_CUSTOM_VALUE2 r8 sine 1 1000\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE3 r8 walk 0 1\n");
    std::wstring folder = harness::ScratchDir(L"recorder-slow-reader");
    std::string unix = harness::UnixPath(folder);
    // The reader takes 4096 bytes at a time and sleeps 10 ms after each, which caps it near 400 KB
    // a second.
    ASSERT_TRUE(harness::WriteFileBytes(folder + L"reader.py",
                                        "import sys, time\n"
                                        "out = open(sys.argv[1], 'wb')\n"
                                        "while True:\n"
                                        "    part = sys.stdin.buffer.read(4096)\n"
                                        "    if not part: break\n"
                                        "    out.write(part)\n"
                                        "    time.sleep(0.01)\n"));
    // The recorder's standard output goes through the pipe to the reader. Its standard error and
    // exit status go to files. The braces make $? the recorder's status, not the reader's.
    EXPECT_EQ(0, harness::SmallVolume::Run("{ wine '" + harness::UnixPath(harness::BuildDir() + L"bin\\orvane-record.exe") +
                                           "' --seconds 3 - 2> '" + unix + "err.txt'; echo $? > '" + unix +
                                           "status.txt'; } | python3 '" + unix + "reader.py' '" + unix + "slow.csv'",
                                           300000));
    std::string err = harness::ReadFileBytes(folder + L"err.txt");
    EXPECT_EQ("0\n", harness::ReadFileBytes(folder + L"status.txt")) << err;
    // Every row the message counts is in the file, whole, and a drop comment may end it.
    long long written = -1;
    size_t at = err.find(" rows written to standard output");
    // The count is the word before the phrase. For "61234 rows written to standard output", at
    // points to the space before "rows", rfind finds the space before 61234, and atoll reads
    // 61234. Without the phrase, written stays -1.
    size_t start = err.rfind(' ', at == std::string::npos ? 0 : at - 1);
    if (at != std::string::npos && start != std::string::npos) written = atoll(err.c_str() + start + 1);
    std::string bytes = harness::ReadFileBytes(folder + L"slow.csv");
    size_t lines = 0, comments = 0;
    for (size_t i = 0; i < bytes.size(); i++) {
        if (bytes[i] == '\n') lines++;
        // A comment line is one whose first byte is '#', at the file's start or right after a
        // newline.
        if (bytes[i] == '#' && (i == 0 || bytes[i - 1] == '\n')) comments++;
    }
    EXPECT_GT(written, 60000) << err;
    // For example, 61234 counted rows, the header and one comment make 61236 newlines.
    EXPECT_EQ((size_t)written + 1 + comments, lines) << "the header, the rows counted and a drop comment";
    EXPECT_GE(1u, comments);
    // The file must end with CR LF, so no cut-off row is left at the end.
    EXPECT_EQ("\r\n", bytes.substr(bytes.size() >= 2 ? bytes.size() - 2 : 0)) << "the last line is whole";
}

TEST(RecorderConsole, WithoutTheSensorPlatformExitsWith5AndWritesNothing)
{
    UseScenario(CounterScenario);
    // Loading the simulator's DLL gives the test its registration entry points.
    HMODULE simulator = LoadLibraryW((harness::BuildDir() + L"bin\\sensorsim.dll").c_str());
    ASSERT_TRUE(simulator);
    typedef HRESULT(WINAPI * Registration)();
    Registration unregister = (Registration)(void*)GetProcAddress(simulator, "DllUnregisterServer");
    Registration reregister = (Registration)(void*)GetProcAddress(simulator, "DllRegisterServer");
    ASSERT_TRUE(unregister && reregister && SUCCEEDED(unregister()));
    std::wstring file = harness::ScratchDir(L"recorder-no-platform") + L"none.csv";
    std::string out, err;
    // listErr keeps the first run's error text, since the second RunToEnd overwrites err.
    long listed = RunToEnd(L"--list", L"recorder-no-platform-list", out, err);
    std::string listErr = err;
    long recorded = RunToEnd(L"--seconds 1 \"" + file + L"\"", L"recorder-no-platform-run", out, err);
    // Registration is restored before the checks below, so a failing check does not leave the
    // simulator unregistered for later tests.
    EXPECT_TRUE(SUCCEEDED(reregister()));
    FreeLibrary(simulator);
    EXPECT_EQ(5, listed) << listErr;
    EXPECT_EQ(5, recorded) << err;
    EXPECT_NE(std::string::npos, err.find("the sensor platform is not available")) << err;
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(file.c_str()));
}

namespace {

// A recording's rows by sensor ID: each row's time in milliseconds since the file's
// earliest row, its sensor's name, item and value.
struct ReplayedRow {
    // Milliseconds after the earliest row in the whole file, not per sensor.
    double at;
    // sensor holds the name field; the ID is kept as the group's key.
    std::string sensor, item, value;
};

bool RowMilliseconds(const std::string& text, double& milliseconds)
{
    // 2026-12-11T12:48:46.123+01:00
    SYSTEMTIME local = {};
    int offsetHours = 0, offsetMinutes = 0;
    char sign = 0;
    // Exactly 29 characters, shaped as YYYY-MM-DDThh:mm:ss.mmm+hh:mm, and all ten fields must
    // parse. The sign is read by %c, so the offset's hours are read without it.
    if (text.size() != 29 ||
        sscanf(text.c_str(), "%4hu-%2hu-%2huT%2hu:%2hu:%2hu.%3hu%c%2d:%2d", &local.wYear, &local.wMonth, &local.wDay,
               &local.wHour, &local.wMinute, &local.wSecond, &local.wMilliseconds, &sign, &offsetHours,
               &offsetMinutes) != 10)
        return false;
    FILETIME time;
    // SystemTimeToFileTime refuses out-of-range fields, such as month 13, so such a row fails to
    // parse.
    if (!SystemTimeToFileTime(&local, &time)) return false;
    // An offset of +01:00 gives 60 × 60000 = 3,600,000 ms. Subtracting it maps 12:48 at +01:00 and
    // 11:48 at +00:00 to the same number; a '-' sign adds instead.
    double offset = (offsetHours * 60.0 + offsetMinutes) * 60000.0 * (sign == '-' ? -1 : 1);
    // FILETIME counts 100 ns units, so dividing by 10000 gives milliseconds.
    milliseconds = (double)(((ULONGLONG)time.dwHighDateTime << 32) | time.dwLowDateTime) / 10000.0 - offset;
    return true;
}

::testing::AssertionResult RowsBySensor(const std::string& bytes,
                                        std::vector<std::pair<std::string, std::vector<ReplayedRow>>>& sensors)
{
    sensors.clear();
    std::vector<std::vector<std::string>> rows = Rows(bytes);
    // A header alone counts as no rows.
    if (rows.size() < 2) return ::testing::AssertionFailure() << "no rows";
    double first = 0;
    for (size_t i = 1; i < rows.size(); i++) {
        const std::vector<std::string>& row = rows[i];
        double at;
        // Any row without five fields or a parsable time fails the whole file, naming that row's
        // index.
        if (row.size() != 5 || !RowMilliseconds(row[0], at))
            return ::testing::AssertionFailure() << "row " << i << " is not a recording's";
        // The first data row seeds the earliest time, and any smaller time replaces it.
        if (i == 1 || at < first) first = at;
        size_t s = 0;
        while (s < sensors.size() && sensors[s].first != row[2]) s++;
        if (s == sensors.size()) sensors.emplace_back(row[2], std::vector<ReplayedRow>());
        sensors[s].second.push_back(ReplayedRow{at, row[1], row[3], row[4]});
    }
    for (auto& sensor : sensors)
        for (ReplayedRow& row : sensor.second) row.at -= first;
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(RecorderConsole, ARecordingReplayedBySimulatorAndRecordedAgainReadsBackEqual)
{
    // Values of every kind a recording's text shows: whole numbers (some negative, some
    // beyond 32 bits), reals, a text with a comma, a boolean and a time; a sensor that
    // arrives later.
    UseScenario("sensor {6C000081-1111-2222-3333-444444444444}\nname \"Mixed, kinds\"\ninterval 50\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE1 ui4 counter 0 1\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE2 r8 sine 2 1000 0.5\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE3 i4 counter 3 -1\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE4 lpwstr const \"a, 'text'\"\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE5 bool const 1\n"
                "value SENSOR_DATA_TYPE_TIMESTAMP filetime now\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE6 r4 walk 1 0.125\n"
                "sensor {6C000082-1111-2222-3333-444444444444}\nname \"Walker\"\ninterval 30\n"
                "value SENSOR_DATA_TYPE_ACCELERATION_X_G r8 walk 0 0.1\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE1 ui8 const 18446744073709551615\n"
                "sensor {6C000083-1111-2222-3333-444444444444} absent\nname \"Late\"\ninterval 40\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE1 i8 counter -3000000000 1\n"
                "at 1500 enter {6C000083-1111-2222-3333-444444444444}\n");
    std::wstring folder = harness::ScratchDir(L"recorder-replay");
    std::wstring original = folder + L"field.csv", again = folder + L"again.csv";
    std::string out, err;
    // The first recording covers every sensor present, for 3 s.
    ASSERT_EQ(0, RunToEnd(L"--seconds 3 \"" + original + L"\"", L"recorder-replay-first", out, err)) << err;

    // The simulator replays the file; it is recorded again for longer than it lasts.
    std::string scenario = "replay \"" + std::string(original.begin(), original.end()) + "\"\n";
    UseScenario(scenario.c_str());
    // Six seconds is longer than the 3 s original, so the second recording should catch every
    // replayed report.
    ASSERT_EQ(0, RunToEnd(L"--seconds 6 \"" + again + L"\"", L"recorder-replay-again", out, err)) << err;

    std::vector<std::pair<std::string, std::vector<ReplayedRow>>> recorded, replayed;
    ASSERT_TRUE(RowsBySensor(harness::ReadFileBytes(original), recorded));
    ASSERT_TRUE(RowsBySensor(harness::ReadFileBytes(again), replayed));
    // Late enters at 1500 ms, inside the 3 s run, so three IDs appear.
    ASSERT_EQ(3u, recorded.size()) << "three sensors recorded";
    ASSERT_EQ(recorded.size(), replayed.size());
    size_t rows = 0;
    for (const auto& sensor : recorded) {
        size_t s = 0;
        while (s < replayed.size() && replayed[s].first != sensor.first) s++;
        ASSERT_LT(s, replayed.size()) << sensor.first << " is not in the replay";
        const std::vector<ReplayedRow>& a = sensor.second;
        const std::vector<ReplayedRow>& b = replayed[s].second;
        ASSERT_EQ(a.size(), b.size()) << sensor.first;
        // Each sensor needs more than ten rows, so each comparison covers a real stretch of its
        // recording.
        ASSERT_GT(a.size(), 10u) << sensor.first;
        for (size_t i = 0; i < a.size(); i++) {
            EXPECT_EQ(a[i].sensor, b[i].sensor) << sensor.first << " row " << i;
            EXPECT_EQ(a[i].item, b[i].item) << sensor.first << " row " << i;
            EXPECT_EQ(a[i].value, b[i].value) << sensor.first << " row " << i;
            // The replay stamps each report with its recorded time moved to the replay's
            // start, so the rows keep the originals' spacing whatever the machine's load.
            EXPECT_NEAR(a[i].at, b[i].at, 2.0) << sensor.first << " row " << i;
            rows++;
        }
    }
    // The late sensor arrived late again: its first row is more than a second in.
    for (const auto& sensor : replayed) {
        // Each group holds at least one row, because a group is made only when its first row is
        // pushed.
        if (sensor.second[0].sensor == "Late") {
            // Times count from the file's earliest row, so this value is Late's delay after the
            // replay began.
            EXPECT_GT(sensor.second[0].at, 1000.0);
        }
    }
    // The total of compared rows across all three sensors.
    EXPECT_GT(rows, 200u);
}
