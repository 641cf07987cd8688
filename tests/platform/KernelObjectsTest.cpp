/*
 * Exercises the platform wrappers against real kernel, window and GDI objects. It covers
 * EventHolder naming, security descriptors, and plain and message-pumping waits. It checks
 * WorkerThread's one-routine-at-a-time rule, stopping and destruction, then the critical section,
 * hook and brush holders, shell folders and language ids, and ReadWriteLock sharing. Several tests
 * run helper threads, so sleeps and short timeouts are part of what is checked. Helpers in
 * anonymous namespaces share state with their tests through structs passed as the thread or
 * routine argument, and one file-level counter records dispatched window messages.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include <shlobj.h>

#include "common/Timing.h"
#include "platform/KernelObjects.h"
#include "platform/ShellFolders.h"
#include "platform/WindowObjects.h"

TEST(EventHolder, NamesAndSecurity)
{
    wchar_t name[MAX_PATH];
    EXPECT_EQ(2, EventHolder::EventName(L"Shared", 1, 0x4001, name, MAX_PATH));
    EXPECT_STREQ(L"Global\\Shared", name);
    EXPECT_EQ(1, EventHolder::EventName(L"Shared", 1, 0x81, name, MAX_PATH)) << "NT 4.0 has no global namespace";
    EXPECT_STREQ(L"Shared", name);
    EXPECT_EQ(1, EventHolder::EventName(L"Shared", 1, 0x12, name, MAX_PATH));
    EXPECT_EQ(1, EventHolder::EventName(L"Shared", 0, 0x4001, name, MAX_PATH));
    EXPECT_STREQ(L"Shared", name);
    // Global\\Shared needs 13 characters plus the terminator, so a buffer of 8 cannot hold it and
    // 0 is expected.
    EXPECT_EQ(0, EventHolder::EventName(L"Shared", 1, 0x4001, name, 8)) << "too long for the buffer";

    // The descriptor is heap memory the caller releases with free(); a DACL that is present but
    // null is what GetSecurityDescriptorDacl must report for it.
    void* descriptor = NullDaclSecurityDescriptor();
    ASSERT_NE(nullptr, descriptor);
    EXPECT_TRUE(IsValidSecurityDescriptor(descriptor));
    BOOL present = FALSE, defaulted = TRUE;
    // dacl starts at 1 and defaulted at TRUE so the checks below prove the call overwrote both.
    PACL dacl = (PACL)1;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
    EXPECT_TRUE(present);
    EXPECT_EQ(nullptr, dacl);
    EXPECT_FALSE(defaulted);
    free(descriptor);

    // The text is SDDL granting one right to everyone; text that does not parse gives nullptr
    // instead of a descriptor.
    void* fromText = SecurityDescriptorFromString(L"D:(A;;GA;;;WD)");
    ASSERT_NE(nullptr, fromText);
    EXPECT_TRUE(IsValidSecurityDescriptor(fromText));
    free(fromText);
    EXPECT_EQ(nullptr, SecurityDescriptorFromString(L"not a descriptor"));
}

TEST(EventHolder, GlobalEventCanBeOpenedByItsFullName)
{
    wchar_t name[64];
    // The process id keeps the name apart from events of another test process running at the same
    // time.
    swprintf(name, 64, L"OrvaneTestEvent%lu", GetCurrentProcessId());
    EventHolder event;
    ASSERT_EQ(1, event.Create(TRUE, FALSE, name, 1));
    wchar_t full[80];
    swprintf(full, 80, L"Global\\%ls", name);
    HANDLE opened = OpenEventW(EVENT_MODIFY_STATE, FALSE, full);
    ASSERT_NE(nullptr, opened);
    SetEvent(opened);
    CloseHandle(opened);
    EXPECT_EQ(1, event.Wait(0));
}

TEST(EventHolder, WaitsWithAndWithoutSecondHandle)
{
    EventHolder event, other;
    // Waiting on a holder that has no event returns 0 instead of blocking or failing.
    EXPECT_EQ(0, event.Wait(0)) << "nothing created yet";
    ASSERT_EQ(1, event.Create(FALSE, FALSE));
    ASSERT_EQ(1, other.Create(TRUE, FALSE));
    EXPECT_EQ(0, event.Wait(20));
    other.Set();
    // With a second handle the wait ends when either one is signalled, and returns 1 although
    // event itself was never set.
    EXPECT_EQ(1, event.Wait(20, other.Handle()));
    other.Reset();
    event.Set();
    EXPECT_EQ(1, event.Wait(0));
    EXPECT_EQ(0, event.Wait(0)) << "auto-reset";
    event.Close();
    EXPECT_EQ(nullptr, event.Handle());
}

namespace {

// Counts the WM_APP messages CountingProc handled; each test that reads it sets it to 0 first.
LONG g_dispatched = 0;

LRESULT CALLBACK CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_APP) {
        g_dispatched++;
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// HWND_MESSAGE makes a message-only window, so posted messages reach CountingProc without any
// visible window.
HWND CountingWindow()
{
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = CountingProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"OrvaneCountingWindow";
    RegisterClassW(&windowClass);
    return CreateWindowExW(0, L"OrvaneCountingWindow", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}

struct DelayedSet {
    HANDLE event;
    HWND window;
};

// The first post arrives while PumpingWait already blocks, showing that messages arriving during
// the wait are dispatched; the event is set 100 ms later to end the wait.
DWORD WINAPI SetLater(void* parameter)
{
    DelayedSet* delayed = static_cast<DelayedSet*>(parameter);
    Sleep(100);
    PostMessageW(delayed->window, WM_APP, 0, 0);  // arrives while the wait runs
    Sleep(100);
    SetEvent(delayed->event);
    return 0;
}

}  // namespace

TEST(EventHolder, PumpingWaitDispatchesMessages)
{
    HWND window = CountingWindow();
    ASSERT_NE(nullptr, window);
    EventHolder event;
    ASSERT_EQ(1, event.Create(TRUE, FALSE));
    g_dispatched = 0;
    // Two messages queued before the wait plus the one posted by SetLater make the expected count
    // of 3.
    PostMessageW(window, WM_APP, 0, 0);
    PostMessageW(window, WM_APP, 0, 0);
    DelayedSet delayed = {event.Handle(), window};
    HANDLE thread = CreateThread(nullptr, 0, SetLater, &delayed, 0, nullptr);
    EXPECT_EQ(1, event.PumpingWait(INFINITE));
    EXPECT_EQ(3, g_dispatched) << "queued and arriving messages are dispatched";
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);

    // After Reset nothing sets the event, so the pumping wait must time out with 0 after about 150
    // ms; 140 leaves room for the tick counter's coarseness.
    event.Reset();
    ULONGLONG start = TickCount64();
    EXPECT_EQ(0, event.PumpingWait(150));
    EXPECT_GE(TickCount64() - start, 140u);
    DestroyWindow(window);
}

TEST(EventHolder, PumpingWaitRepostsQuit)
{
    EventHolder event;
    ASSERT_EQ(1, event.Create(TRUE, FALSE));
    // PumpingWait is expected to give up with 0 on WM_QUIT and post it again with its exit code
    // 42, so an outer message loop still sees it.
    PostQuitMessage(42);
    EXPECT_EQ(0, event.PumpingWait(5000));
    MSG message;
    ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ((UINT)WM_QUIT, message.message);
    EXPECT_EQ(42u, message.wParam);
}

namespace {

struct Gate {
    HANDLE release;
    LONG runs;
};

// Counts each run, then blocks until the test sets release, so the worker stays busy for as long
// as the test needs; the returned value lets Result be checked.
DWORD BlockingRoutine(void* argument, UINT_PTR value)
{
    Gate* gate = static_cast<Gate*>(argument);
    InterlockedIncrement(&gate->runs);
    WaitForSingleObject(gate->release, INFINITE);
    return (DWORD)value;
}

}  // namespace

TEST(WorkerThread, RunsOneRoutineAtATime)
{
    Gate gate = {CreateEventW(nullptr, TRUE, FALSE, nullptr), 0};
    WorkerThread worker;
    EXPECT_EQ(0, worker.Wait(10)) << "nothing runs yet";
    ASSERT_EQ(1, worker.Start(BlockingRoutine, &gate, 1234));
    EXPECT_TRUE(worker.Running());
    // While the first routine blocks, Start returns 0 and runs nothing, which gate.runs confirms
    // below.
    EXPECT_EQ(0, worker.Start(BlockingRoutine, &gate, 99)) << "a second start is refused";
    EXPECT_EQ(0, worker.Wait(50)) << "still blocked";
    SetEvent(gate.release);
    // A routine that has already ended by the time of the call answers 0 at once, as
    // when nothing runs; only a wait that timed out leaves it running.
    int waited = worker.Wait(5000);
    EXPECT_TRUE(waited == 1 || !worker.Running()) << "ends once released";
    EXPECT_FALSE(worker.Running());
    EXPECT_EQ(1234u, worker.Result());
    EXPECT_EQ(1, gate.runs) << "the refused start ran nothing";

    ResetEvent(gate.release);
    // release is manual-reset and still set from the first round, so it is reset first; otherwise
    // the new routine would return at once.
    ASSERT_EQ(1, worker.Start(BlockingRoutine, &gate, 5)) << "free again after the end";
    while (gate.runs < 2) Sleep(5);
    // Stop ends a routine that still blocks; Result is then 0, not the 5 the routine would have
    // returned.
    worker.Stop();
    EXPECT_FALSE(worker.Running());
    EXPECT_EQ(0u, worker.Result());
    CloseHandle(gate.release);
}

namespace {

// Never returns, so only ending the thread from outside stops the counter.
DWORD CountingForever(void* argument, UINT_PTR)
{
    volatile LONG* counter = static_cast<volatile LONG*>(argument);
    for (;;) {
        InterlockedIncrement(counter);
        Sleep(1);
    }
}

// Works for a while that depends on the value, then ends by itself.
DWORD ShortWork(void* argument, UINT_PTR value)
{
    volatile LONG* sink = static_cast<volatile LONG*>(argument);
    for (UINT_PTR i = 0; i < value * 50; i++) InterlockedIncrement(sink);
    return (DWORD)value;
}

}  // namespace

TEST(WorkerThread, DestroyingARunningWorkerEndsIt)
{
    volatile LONG counter = 0;
    {
        WorkerThread worker;
        ASSERT_EQ(1, worker.Start(CountingForever, (void*)&counter, 0));
        while (counter < 3) Sleep(1);
    }
    // The count must not change during the 100 ms after the worker's scope closed, which shows its
    // destructor ended the thread.
    LONG atDestruction = counter;
    Sleep(100);
    EXPECT_EQ(atDestruction, counter) << "the routine no longer runs once its worker is gone";
}

TEST(WorkerThread, StopAndDestroyAtAnyMomentOfTheEnd)
{
    // Routines that end by themselves at about the moment the owner stops and destroys
    // the worker. Each freed worker's memory is taken at once by a poisoned block: a thread
    // that still touched its worker would change it.
    // A thread ended from outside keeps its stack's reservation (2 MB each here) for the
    // rest of the process: a 32-bit process ends fewer, or it runs out of address space and
    // the tests after this one can start no thread and load no library.
    const int Rounds = sizeof(void*) == 4 ? 300 : 1500;
    volatile LONG sink = 0;
    std::vector<unsigned char*> poisoned;
    // Work and spin vary per round so Stop meets the routine before, during and after its own end;
    // round 25, for example, does 1250 increments and spins 400 times.
    for (int i = 0; i < Rounds; i++) {
        WorkerThread* worker = new WorkerThread;
        ASSERT_EQ(1, worker->Start(ShortWork, (void*)&sink, (UINT_PTR)(i % 40))) << "round " << i;
        for (volatile int spin = 0; spin < (i % 23) * 200; spin++) {
        }
        // Every third round also waits with a zero timeout before stopping, mixing that call into
        // the end.
        if (i % 3 == 0) worker->Wait(0);
        worker->Stop();
        EXPECT_FALSE(worker->Running());
        delete worker;
        unsigned char* block = (unsigned char*)malloc(sizeof(WorkerThread));
        memset(block, 0xCC, sizeof(WorkerThread));
        poisoned.push_back(block);
    }
    // The pause gives any thread that outlived Stop time to write before the blocks are checked
    // and freed.
    Sleep(200);
    int changed = 0;
    for (unsigned char* block : poisoned) {
        for (size_t j = 0; j < sizeof(WorkerThread); j++)
            if (block[j] != 0xCC) {
                changed++;
                break;
            }
        free(block);
    }
    EXPECT_EQ(0, changed) << "no thread touched a worker after Stop returned";
}

TEST(Holders, CriticalSectionHookAndBrush)
{
    CriticalSectionHolder section;
    section.Enter();  // not initialised: nothing happens
    section.Leave();
    // A second Initialise must leave a usable section: it is still entered twice on one thread and
    // left twice before Delete.
    section.Initialise();
    section.Initialise();
    EXPECT_TRUE(section.Initialised());
    section.Enter();
    section.Enter();
    section.Leave();
    section.Leave();
    section.Delete();
    EXPECT_FALSE(section.Initialised());

    HookHolder hook;
    struct Passing {
        static LRESULT CALLBACK Proc(int code, WPARAM w, LPARAM l) { return CallNextHookEx(nullptr, code, w, l); }
    };
    // Passing::Proc only forwards to the next hook, so installing it on this thread changes
    // nothing for its messages.
    ASSERT_EQ(1, hook.Set(WH_GETMESSAGE, Passing::Proc, nullptr, GetCurrentThreadId()));
    EXPECT_NE(nullptr, hook.Handle());
    hook.Unhook();
    EXPECT_EQ(nullptr, hook.Handle());

    GdiHolder brush;
    ASSERT_EQ(1, brush.CreateSolidBrush(RGB(1, 2, 3)));
    HDC dc = CreateCompatibleDC(nullptr);
    // ControlColour must return the brush's handle and set the DC's background colour to the brush
    // colour.
    EXPECT_EQ(brush.Handle(), (HGDIOBJ)brush.ControlColour(dc));
    EXPECT_EQ(RGB(1, 2, 3), GetBkColor(dc));
    DeleteDC(dc);
    // A second CreateSolidBrush replaces the brush; GetObjectW on the new handle shows that Colour
    // matches the real GDI object.
    brush.CreateSolidBrush(RGB(4, 5, 6));
    EXPECT_EQ(RGB(4, 5, 6), brush.Colour());
    LOGBRUSH info = {};
    ASSERT_EQ((int)sizeof(info), GetObjectW(brush.Handle(), sizeof(info), &info));
    EXPECT_EQ(RGB(4, 5, 6), info.lbColor);
    brush.Delete();
    EXPECT_EQ(nullptr, brush.Handle());
}

TEST(ShellFolders, SpecialFoldersAndLanguages)
{
    wchar_t path[MAX_PATH];
    // The path must have no trailing backslash and must name a folder that exists.
    ASSERT_EQ(1, SpecialFolder(CSIDL_LOCAL_APPDATA, path));
    size_t n = wcslen(path);
    ASSERT_GT(n, 3u);
    EXPECT_NE(L'\\', path[n - 1]);
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(path));
    // A folder id that SpecialFolder does not resolve gives 0 and an empty string, not text left
    // from the previous call.
    EXPECT_EQ(0, SpecialFolder(0x7FFF, path));
    EXPECT_STREQ(L"", path);

    EXPECT_EQ(GetUserDefaultUILanguage(), LanguageId(UserInterfaceLanguage));
    EXPECT_EQ(GetSystemDefaultLangID(), LanguageId(SystemLanguage));
    EXPECT_EQ(0x0407, NormaliseUserLanguage(0x0407));
    // 0x1800 is 6144 and its low ten bits, the primary language, are 0, so it becomes 9; 0x1400 is
    // 5120, not above 6143, and stays as it is.
    EXPECT_EQ(9, NormaliseUserLanguage(0x1800)) << "no primary language, above 6143";
    EXPECT_EQ(0x1400, NormaliseUserLanguage(0x1400)) << "not above 6143";
}

namespace {

// Shared by the test and ReadThenWrite: the lock under test and two flags the routine sets once it
// has read and then write access.
struct LockProbe {
    ReadWriteLock* lock;
    volatile LONG reading;
    volatile LONG writing;
};

DWORD ReadThenWrite(void* argument, UINT_PTR)
{
    LockProbe* probe = static_cast<LockProbe*>(argument);
    probe->lock->Read();
    InterlockedExchange(&probe->reading, 1);
    probe->lock->EndRead();
    probe->lock->Write();
    InterlockedExchange(&probe->writing, 1);
    probe->lock->EndWrite();
    return 0;
}

// Polls every 5 ms until the flag is set or timeout ms pass, then reads it once more so a flag set
// at the last moment still counts; the compare-exchange of 0 with 0 is an atomic read.
bool WaitForFlag(volatile LONG& flag, DWORD timeout)
{
    ULONGLONG start = TickCount64();
    while (!InterlockedCompareExchange(&flag, 0, 0) && TickCount64() - start < timeout) Sleep(5);
    return InterlockedCompareExchange(&flag, 0, 0) != 0;
}

}  // namespace

TEST(ReadWriteLock, ReadersShareAndAWriterWaitsForThem)
{
    ReadWriteLock lock;
    // Shared tells whether readers can hold the lock together; the rest of the test relies on it.
    EXPECT_TRUE(lock.Shared()) << "this system has the slim lock";
    LockProbe probe = {&lock, 0, 0};
    // The test holds a read lock before starting the worker, so the worker's Read must get in
    // beside it while its Write must wait for EndRead.
    lock.Read();
    WorkerThread worker;
    ASSERT_EQ(1, worker.Start(ReadThenWrite, &probe, 0));
    EXPECT_TRUE(WaitForFlag(probe.reading, 20000)) << "a second reader gets in beside the first";
    // 200 ms gives the worker time to reach Write; writing still at 0 then shows Write is blocked.
    Sleep(200);
    EXPECT_EQ(0, probe.writing) << "no writer while someone reads";
    lock.EndRead();
    EXPECT_TRUE(WaitForFlag(probe.writing, 20000)) << "the writer gets in once the reader has gone";
    worker.Wait(20000);
    EXPECT_FALSE(worker.Running());
}
