/*
 * Gives tests running under Wine a set of helpers: converting between Unix and Windows paths,
 * managing scratch folders and files, starting Unix commands, running a Python fixture server,
 * driving GUI programs, reading another process's tree view, capturing the screen, and swapping
 * registry settings for one scope. Paths come from ORVANE_SOURCE_DIR and ORVANE_BUILD_DIR, and
 * every temporary folder lives under the build tree's scratch folder. RunUnix, HttpFixture::Start
 * and CaptureScreen each name their folder from the process id and a counter, start their command
 * through StartUnix, and then poll files that the Unix side writes. SystemProxy and
 * RecordingBrowser save registry values in their constructors and restore them in their
 * destructors.
 */
#include "harness/Harness.h"

#include <stdio.h>
#include <stdlib.h>

#include <commctrl.h>

#include <vector>

namespace harness {

namespace {

// An unset variable gives an empty string, so SourceDir() and BuildDir() then both become "Z:\".
std::string Env(const char* name)
{
    const char* value = getenv(name);
    return value ? value : "";
}

// The first call measures the UTF-16 length and the second fills the buffer; empty input gives n =
// 0 and returns an empty string without the second call.
std::wstring Widen(const std::string& text)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), (int)text.size(), nullptr, 0);
    std::wstring wide((size_t)n, L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), (int)text.size(), &wide[0], n);
    return wide;
}

// Mirrors Widen: measure, then convert into a buffer of exactly that many bytes.
std::string Narrow(const std::wstring& text)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), nullptr, 0, nullptr, nullptr);
    std::string narrow((size_t)n, '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), (int)text.size(), &narrow[0], n, nullptr, nullptr);
    return narrow;
}

// An empty path stays empty rather than becoming "\", and a path that already ends in a backslash
// is returned unchanged.
std::wstring WithSlash(std::wstring path)
{
    if (!path.empty() && path.back() != L'\\') path += L'\\';
    return path;
}

// In/out record handed to FindProcessWindow through EnumWindows' LPARAM; found stays null when no
// window matches.
struct WindowSearch {
    DWORD processId;
    const wchar_t* className;
    HWND found;
};

// Returning TRUE keeps EnumWindows going and FALSE stops it, so the first visible window of the
// process with a matching class wins. The class comparison is case-sensitive.
BOOL CALLBACK FindProcessWindow(HWND window, LPARAM parameter)
{
    WindowSearch* search = (WindowSearch*)parameter;
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (processId != search->processId || !IsWindowVisible(window)) return TRUE;
    if (search->className) {
        wchar_t name[256];
        if (!GetClassNameW(window, name, 256) || wcscmp(name, search->className) != 0) return TRUE;
    }
    search->found = window;
    return FALSE;
}

}  // namespace

std::wstring WindowsPath(const std::string& unixPath)
{
    std::wstring path = L"Z:" + Widen(unixPath);
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    return path;
}

// Uses Wine's exported converter when kernel32 has it; that function's buffer comes from the
// process heap, so it is copied and then freed with HeapFree. Otherwise the code only strips a Z:
// drive and flips backslashes, so "Z:\tmp\a" gives "/tmp/a" while "C:\x" gives "C:/x".
std::string UnixPath(const std::wstring& windowsPath)
{
    typedef char*(CDECL * UnixNameFunction)(LPCWSTR);
    UnixNameFunction unixName =
        (UnixNameFunction)(void*)GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
    if (unixName) {
        char* name = unixName(windowsPath.c_str());
        if (name) {
            std::string result = name;
            HeapFree(GetProcessHeap(), 0, name);
            return result;
        }
    }
    std::wstring path = windowsPath;
    if (path.size() >= 2 && (path[0] == L'Z' || path[0] == L'z') && path[1] == L':') path = path.substr(2);
    for (wchar_t& c : path)
        if (c == L'\\') c = L'/';
    return Narrow(path);
}

std::wstring SourceDir()
{
    return WithSlash(WindowsPath(Env("ORVANE_SOURCE_DIR")));
}

std::wstring BuildDir()
{
    return WithSlash(WindowsPath(Env("ORVANE_BUILD_DIR")));
}

// A failure to create an existing scratch root is ignored, and any leftover folder of the same
// name is deleted before being recreated, so each call yields an empty folder. Callers that later
// remove it strip the trailing backslash first.
std::wstring ScratchDir(const wchar_t* name)
{
    std::wstring root = BuildDir() + L"scratch\\";
    CreateDirectoryW(root.c_str(), nullptr);
    std::wstring folder = root + name;
    RemoveTree(folder);
    CreateDirectoryW(folder.c_str(), nullptr);
    return WithSlash(folder);
}

// A file that cannot be opened gives an empty string, the same result as an empty file. Sharing
// write access lets the status and port files be read while the Unix side may still have them
// open. The loop reads in 64 KiB chunks until ReadFile reports zero bytes.
std::string ReadFileBytes(const std::wstring& path)
{
    std::string bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    char buffer[65536];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0) bytes.append(buffer, read);
    CloseHandle(file);
    return bytes;
}

// CREATE_ALWAYS truncates any existing file; success means a single WriteFile call wrote every
// byte.
bool WriteFileBytes(const std::wstring& path, const std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = WriteFile(file, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size();
}

// Expects a path without a trailing backslash, because it appends "\*" itself. Children are
// removed depth first, and read-only attributes are cleared before deleting. Failures are ignored,
// so a missing path simply does nothing.
void RemoveTree(const std::wstring& path)
{
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = data.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring child = path + L"\\" + name;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(child);
            } else {
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    RemoveDirectoryW(path.c_str());
}

namespace {

// unix_start.exe's answer when the Unix program did not start: the command has not run.
const DWORD kUnixNotStarted = 0x20000000;

// One try through unix_start.exe; its exit code, or 1 when it could not be run at all.
DWORD StartUnixOnce(const std::wstring& command)
{
    // CreateProcessW may modify the command-line buffer, so the command is copied into writable
    // storage.
    std::vector<wchar_t> line(command.begin(), command.end());
    line.push_back(L'\0');
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof(startup));
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process;
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        fprintf(stderr, "unix_start.exe could not be started (error %lu)\n", GetLastError());
        // A process that could not be created carries the not-started flag, so StartUnix retries
        // it like a start Wine refused.
        return kUnixNotStarted | 1;
    }
    // A start that did not end in time is ended here: it must not start the command later.
    DWORD code = 1;
    // After a time-out the code stays 1 without the flag, so StartUnix does not retry a start
    // whose command may already be running.
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, 5000);
        fprintf(stderr, "unix_start.exe did not end within 60 s\n");
    } else if (!GetExitCodeProcess(process.hProcess, &code)) {
        code = 1;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

}  // namespace

bool StartUnix(const std::wstring& commandLine)
{
    // Through unix_start.exe, which ends at once: what Wine keeps of every Unix program a
    // process starts (descriptors of its binary and of the current folder) goes with it
    // instead of piling up here. Under load, Wine now and then fails to start a program at
    // all; such a start has run nothing and is tried again.
    std::wstring command = L"\"" + BuildDir() + L"bin\\unix_start.exe\" " + commandLine;
    // Code 0 succeeds at once. A code without the kUnixNotStarted bit fails at once. A flagged
    // code is retried up to 5 attempts, with sleeps of 200, 400, 600 and 800 ms between them.
    for (int attempt = 1;; attempt++) {
        DWORD code = StartUnixOnce(command);
        if (code == 0) return true;
        if (!(code & kUnixNotStarted) || attempt == 5) return false;
        fprintf(stderr, "a Unix command did not start (error %lu), try %d of 5\n", code & 0xFFFF, attempt);
        Sleep(200 * attempt);
    }
}

// Any non-empty value counts. A value of 32 or more characters still makes GetEnvironmentVariableA
// return the required size, which is greater than zero.
bool X86Emulated()
{
    char value[32];
    return GetEnvironmentVariableA("ORVANE_X86_EMULATOR", value, sizeof(value)) > 0;
}

DWORD AccessFaultCode()
{
    return X86Emulated() ? 0xC000001D : 0xC0000005;
}

int RunUnix(const std::wstring& commandLine, DWORD timeout)
{
    // Wine does not follow a Unix child to its end, so the command writes its exit status
    // into a marker file that is polled here.
    static LONG counter = 0;
    wchar_t name[64];
    // Gives a name unique per process and call, such as "unix-1234-1"; the increment is atomic, so
    // concurrent threads get distinct folders.
    swprintf(name, 64, L"unix-%lu-%ld", GetCurrentProcessId(), InterlockedIncrement(&counter));
    std::wstring folder = ScratchDir(name);
    std::wstring marker = folder + L"status";
    std::wstring unixMarker = Widen(UnixPath(marker));
    // Writing to ".tmp" and then renaming means a poll never sees a half-written number. The whole
    // command sits inside double quotes, which is why commandLine must contain none.
    std::wstring command = L"/bin/sh -c \"" + commandLine + L"; echo $? > " + unixMarker + L".tmp && mv " +
                           unixMarker + L".tmp " + unixMarker + L"\"";
    if (!StartUnix(command)) return -1;
    int status = -1;
    DWORD start = GetTickCount();
    // The do-while reads the marker at least once, even with a zero timeout. Unsigned tick
    // subtraction survives GetTickCount wrapping. If the time runs out, status stays -1; otherwise
    // atoi turns "0\n" into 0.
    do {
        std::string text = ReadFileBytes(marker);
        if (!text.empty()) {
            status = atoi(text.c_str());
            break;
        }
        Sleep(20);
    } while (GetTickCount() - start < timeout);
    // Drops ScratchDir's trailing backslash, as RemoveTree expects.
    RemoveTree(folder.substr(0, folder.size() - 1));
    return status;
}

bool HttpFixture::Start(const std::wstring& routesFile, const wchar_t* script)
{
    // Ends any server this object started earlier before a new folder is made.
    Stop();
    static LONG counter = 0;
    wchar_t name[64];
    swprintf(name, 64, L"http-%lu-%ld", GetCurrentProcessId(), InterlockedIncrement(&counter));
    m_folder = ScratchDir(name);
    std::wstring portFile = m_folder + L"port";
    // Its own output goes to a file: a server that outlives a crashed test must not hold
    // the test runner's pipes open.
    std::wstring command = L"/bin/sh -c \"exec /usr/bin/python3 " +
                           Widen(UnixPath(SourceDir() + L"tests\\harness\\" + script)) + L" --routes " +
                           Widen(UnixPath(routesFile)) + L" --port-file " + Widen(UnixPath(portFile)) + L" --log " +
                           Widen(UnixPath(m_folder + L"requests.log")) + L" </dev/null >" +
                           Widen(UnixPath(m_folder + L"server.out")) + L" 2>&1\"";
    // The server reports the port it bound by writing it into portFile.
    if (!StartUnix(command)) return false;
    // Waits up to 200 × 50 ms = 10 s. A trailing newline marks the port number as completely
    // written, and a value that parses to 0 fails.
    for (int i = 0; i < 200; i++) {
        std::string text = ReadFileBytes(portFile);
        if (!text.empty() && text.back() == '\n') {
            m_port = atoi(text.c_str());
            return m_port > 0;
        }
        Sleep(50);
    }
    return false;
}

void HttpFixture::Stop()
{
    // Does nothing when no server is running, so the destructor and a repeated Stop are harmless.
    if (m_port == 0) return;
    // The server ends on this request; it also ends by itself after a while.
    HANDLE stopFile = CreateFileW((m_folder + L"stop").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (stopFile != INVALID_HANDLE_VALUE) CloseHandle(stopFile);
    // Waits up to 100 × 50 ms = 5 s for the "stopped" file, then forgets the port either way.
    // m_folder is kept, so RequestLog still works after Stop.
    for (int i = 0; i < 100; i++) {
        if (GetFileAttributesW((m_folder + L"stopped").c_str()) != INVALID_FILE_ATTRIBUTES) break;
        Sleep(50);
    }
    m_port = 0;
}

std::wstring HttpFixture::Url(const wchar_t* path) const
{
    wchar_t url[512];
    swprintf(url, 512, L"http://127.0.0.1:%d%ls", m_port, path);
    return url;
}

std::string HttpFixture::RequestLog() const
{
    return ReadFileBytes(m_folder + L"requests.log");
}

// Walks the CRLF-separated lines and compares only the name prefix case-insensitively. A ':' must
// follow immediately, so "Host" does not match "Hostname: x". Spaces after the colon are skipped,
// so "Content-Length:  12" gives "12". The first match wins.
std::string LoggedRequest::Header(const std::string& name) const
{
    size_t at = 0;
    while (at < headers.size()) {
        size_t end = headers.find("\r\n", at);
        if (end == std::string::npos) end = headers.size();
        std::string line = headers.substr(at, end - at);
        if (line.size() > name.size() && _strnicmp(line.c_str(), name.c_str(), name.size()) == 0 &&
            line[name.size()] == ':') {
            size_t value = name.size() + 1;
            while (value < line.size() && line[value] == ' ') value++;
            return line.substr(value);
        }
        at = end + 2;
    }
    return "";
}

std::vector<LoggedRequest> ParseRequestLog(const std::string& log)
{
    // Each entry: "=== METHOD PATH LENGTH\r\n", the headers, an empty line, LENGTH body bytes, "\r\n".
    std::vector<LoggedRequest> requests;
    size_t at = 0;
    // Parsing stops at the first entry that does not begin with "=== " or is malformed, returning
    // the entries parsed so far.
    while (log.compare(at, 4, "=== ") == 0) {
        size_t lineEnd = log.find("\r\n", at);
        if (lineEnd == std::string::npos) break;
        std::string line = log.substr(at + 4, lineEnd - at - 4);
        // The first and last spaces split the line, so the path may contain spaces: "GET /a b 0"
        // gives method GET, path "/a b" and length 0.
        size_t first = line.find(' '), last = line.rfind(' ');
        if (first == std::string::npos || last <= first) break;
        LoggedRequest request;
        request.method = line.substr(0, first);
        request.path = line.substr(first + 1, last - first - 1);
        size_t length = (size_t)atol(line.c_str() + last + 1);
        // The headers keep the CRLF of their last line. With no headers, "=== GET / 0\r\n\r\n"
        // finds the blank line at lineEnd and yields empty headers.
        size_t headersEnd = log.find("\r\n\r\n", lineEnd);
        if (headersEnd == std::string::npos) break;
        request.headers = log.substr(lineEnd + 2, headersEnd + 2 - (lineEnd + 2));
        // A body shorter than its announced length, as when the server is still writing, ends the
        // parse there.
        if (headersEnd + 4 + length > log.size()) break;
        request.body = log.substr(headersEnd + 4, length);
        requests.push_back(request);
        // Skips the body and the CRLF that follows it.
        at = headersEnd + 4 + length + 2;
    }
    return requests;
}

bool GuiProgram::Start(const std::wstring& program, const std::wstring& arguments)
{
    // Ends and releases any program this object started before.
    Terminate();
    std::wstring command = L"\"" + program + L"\"";
    if (!arguments.empty()) command += L" " + arguments;
    std::vector<wchar_t> line(command.begin(), command.end());
    line.push_back(L'\0');
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof(startup));
    startup.cb = sizeof(startup);
    // Passing the application name explicitly avoids a path search; the quoted copy becomes
    // argv[0]. WaitForInputIdle waits up to 10 s, and its result is ignored.
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &m_process)) {
        // Clearing the record keeps later calls from using a failed start's handles.
        ZeroMemory(&m_process, sizeof(m_process));
        return false;
    }
    WaitForInputIdle(m_process.hProcess, 10000);
    return true;
}

// Each round runs a fresh enumeration, then waits up to 50 ms on the process handle. If the
// process exits, the search ends early with null.
HWND GuiProgram::WaitForWindow(const wchar_t* className, DWORD timeout)
{
    if (!m_process.hProcess) return nullptr;
    DWORD start = GetTickCount();
    do {
        WindowSearch search = {m_process.dwProcessId, className, nullptr};
        EnumWindows(FindProcessWindow, (LPARAM)&search);
        if (search.found) return search.found;
        if (WaitForSingleObject(m_process.hProcess, 50) == WAIT_OBJECT_0) return nullptr;
    } while (GetTickCount() - start < timeout);
    return nullptr;
}

long GuiProgram::WaitForExit(DWORD timeout)
{
    // -1 means no process or a time-out; the success of GetExitCodeProcess is not checked.
    if (!m_process.hProcess) return -1;
    if (WaitForSingleObject(m_process.hProcess, timeout) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(m_process.hProcess, &code);
    return (long)code;
}

void GuiProgram::Terminate()
{
    // Only a program still running is killed. Handles are closed and the record is zeroed, so a
    // second call returns here.
    if (!m_process.hProcess) return;
    if (WaitForSingleObject(m_process.hProcess, 0) != WAIT_OBJECT_0) {
        TerminateProcess(m_process.hProcess, 1);
        WaitForSingleObject(m_process.hProcess, 5000);
    }
    CloseHandle(m_process.hThread);
    CloseHandle(m_process.hProcess);
    ZeroMemory(&m_process, sizeof(m_process));
}

namespace {

// TVM_GETITEMW across processes needs the TVITEMW and its text buffer in the tree owner's address
// space, so one block holding the struct followed by 1024 wide characters is allocated there. Each
// item's request is written into it, the message is sent, and the struct and text are read back.
// An explicit stack yields a depth-first, pre-order walk.
bool ReadTreeOnce(HWND tree, std::vector<TreeRowInfo>& rows)
{
    rows.clear();
    DWORD processId = 0;
    GetWindowThreadProcessId(tree, &processId);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, processId);
    if (!process) return false;
    const SIZE_T textCapacity = 1024;
    BYTE* remote = (BYTE*)VirtualAllocEx(process, nullptr, sizeof(TVITEMW) + textCapacity * sizeof(wchar_t),
                                         MEM_COMMIT, PAGE_READWRITE);
    if (!remote) {
        CloseHandle(process);
        return false;
    }
    bool ok = true;
    struct Pending {
        HTREEITEM item;
        int level;
    };
    std::vector<Pending> stack;
    HTREEITEM first = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0);
    // Siblings are pushed in reverse so that they come off the stack in order.
    auto pushSiblings = [&](HTREEITEM item, int level) {
        std::vector<HTREEITEM> siblings;
        for (; item; item = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, (LPARAM)item))
            siblings.push_back(item);
        for (auto it = siblings.rbegin(); it != siblings.rend(); ++it) stack.push_back(Pending{*it, level});
    };
    pushSiblings(first, 0);
    while (ok && !stack.empty()) {
        Pending pending = stack.back();
        stack.pop_back();
        TVITEMW item = {};
        item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_STATE | TVIF_HANDLE;
        item.hItem = pending.item;
        item.stateMask = TVIS_SELECTED | TVIS_EXPANDED;
        // This pointer is the remote text area's address, valid only in the tree's process.
        item.pszText = (wchar_t*)(remote + sizeof(TVITEMW));
        item.cchTextMax = (int)textCapacity;
        SIZE_T moved = 0;
        // An item deleted meanwhile makes the message fail, which aborts this whole read so
        // ReadTree can try again.
        ok = WriteProcessMemory(process, remote, &item, sizeof(item), &moved) &&
             SendMessageW(tree, TVM_GETITEMW, 0, (LPARAM)remote);
        // One extra zero keeps the text terminated even when it fills all 1024 characters.
        std::vector<wchar_t> text(textCapacity + 1, L'\0');
        ok = ok && ReadProcessMemory(process, remote, &item, sizeof(item), &moved) &&
             ReadProcessMemory(process, remote + sizeof(TVITEMW), text.data(), textCapacity * sizeof(wchar_t), &moved);
        if (!ok) break;
        // Rows come out in pre-order: a root A with children A1 and A2, then sibling B, gives
        // A(0), A1(1), A2(1), B(0).
        rows.push_back(TreeRowInfo{pending.level, text.data(), item.iImage, (item.state & TVIS_SELECTED) != 0,
                                   (item.state & TVIS_EXPANDED) != 0});
        pushSiblings((HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD, (LPARAM)pending.item),
                     pending.level + 1);
    }
    // The remote block is freed on both the success and the failure paths.
    VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    CloseHandle(process);
    return ok;
}

}  // namespace

bool ReadTree(HWND tree, std::vector<TreeRowInfo>& rows)
{
    // A rebuild in the other process may delete rows while they are read: read again.
    for (int attempt = 0; attempt < 10; attempt++) {
        // Up to 10 tries, 30 ms apart. After a final failure, rows holds whatever the last attempt
        // had read.
        if (ReadTreeOnce(tree, rows)) return true;
        Sleep(30);
    }
    return false;
}

bool TakeScreenshot(const std::wstring& path)
{
    // Deleting first keeps a leftover file from passing the size check below.
    DeleteFileW(path.c_str());
    std::wstring command = L"/usr/bin/import -window root -depth 8 " + Widen(UnixPath(path));
    if (RunUnix(command, 30000) != 0) return false;
    WIN32_FILE_ATTRIBUTE_DATA data;
    // Only the low 32 bits of the size are checked for being non-zero.
    return GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) && data.nFileSizeLow > 0;
}

bool Image::Load(const std::wstring& ppmPath)
{
    std::string bytes = ReadFileBytes(ppmPath);
    int maxValue = 0, offset = 0;
    // %n records where the "P6 width height maxval" header ends, and only maxval 255 is accepted.
    if (sscanf(bytes.c_str(), "P6 %d %d %d%n", &width, &height, &maxValue, &offset) != 3 || maxValue != 255) return false;
    offset++;  // the single white-space character after the header
    // A 2 × 1 picture needs 6 pixel bytes after the header.
    size_t size = (size_t)width * (size_t)height * 3;
    if (width <= 0 || height <= 0 || bytes.size() < (size_t)offset + size) return false;
    pixels = bytes.substr((size_t)offset, size);
    return true;
}

unsigned long Image::Pixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    // Offset = (y·width + x)·3, e.g. width 100 at (2, 1) gives byte 306.
    const unsigned char* p = (const unsigned char*)pixels.data() + ((size_t)y * (size_t)width + (size_t)x) * 3;
    return ((unsigned long)p[0] << 16) | ((unsigned long)p[1] << 8) | p[2];
}

// The rectangle is half-open, excluding right and bottom. Parts outside the picture read as 0, so
// counting 0x000000 also counts them.
int Image::Count(const RECT& area, unsigned long rgb) const
{
    int count = 0;
    for (int y = area.top; y < area.bottom; y++)
        for (int x = area.left; x < area.right; x++)
            if (Pixel(x, y) == rgb) count++;
    return count;
}

bool CaptureScreen(Image& image)
{
    static LONG counter = 0;
    wchar_t name[64];
    swprintf(name, 64, L"screen-%lu-%ld", GetCurrentProcessId(), InterlockedIncrement(&counter));
    // A per-call folder keeps concurrent captures apart; the file is removed once loaded.
    std::wstring folder = ScratchDir(name);
    std::wstring path = folder + L"screen.ppm";
    bool ok = TakeScreenshot(path) && image.Load(path);
    RemoveTree(folder.substr(0, folder.size() - 1));
    return ok;
}

}  // namespace harness

namespace harness {

namespace {
const wchar_t* const InternetSettings = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
}

SystemProxy::SystemProxy(int port) : m_enable(0), m_hadEnable(false), m_hadServer(false)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, InternetSettings, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    DWORD size = sizeof(m_enable);
    m_hadEnable = RegQueryValueExW(key, L"ProxyEnable", nullptr, nullptr, (BYTE*)&m_enable, &size) == ERROR_SUCCESS;
    wchar_t server[256] = {0};
    // One character is held back so the saved server string stays terminated even when the value
    // fills the buffer.
    size = sizeof(server) - sizeof(wchar_t);
    m_hadServer = RegQueryValueExW(key, L"ProxyServer", nullptr, nullptr, (BYTE*)server, &size) == ERROR_SUCCESS;
    m_server = server;
    DWORD enable = 1;
    wchar_t proxy[64];
    swprintf(proxy, 64, L"127.0.0.1:%d", port);
    RegSetValueExW(key, L"ProxyEnable", 0, REG_DWORD, (const BYTE*)&enable, sizeof(enable));
    RegSetValueExW(key, L"ProxyServer", 0, REG_SZ, (const BYTE*)proxy, (DWORD)(wcslen(proxy) + 1) * 2);
    RegCloseKey(key);
}

SystemProxy::~SystemProxy()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, InternetSettings, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
    // Each value is put back if it existed before and deleted otherwise.
    if (m_hadEnable)
        RegSetValueExW(key, L"ProxyEnable", 0, REG_DWORD, (const BYTE*)&m_enable, sizeof(m_enable));
    else
        RegDeleteValueW(key, L"ProxyEnable");
    if (m_hadServer)
        RegSetValueExW(key, L"ProxyServer", 0, REG_SZ, (const BYTE*)m_server.c_str(),
                       (DWORD)(m_server.size() + 1) * 2);
    else
        RegDeleteValueW(key, L"ProxyServer");
    RegCloseKey(key);
}

}  // namespace harness

namespace harness {

namespace {

// relative is empty or ends in a backslash. Folders map to "" under a key ending in "\", so
// a\b.txt yields "a\" → "" and "a\b.txt" → its bytes.
void ReadFolderTree(const std::wstring& root, const std::wstring& relative, std::map<std::wstring, std::string>& tree)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((root + relative + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            tree[relative + name + L"\\"] = "";
            ReadFolderTree(root, relative + name + L"\\", tree);
        } else {
            tree[relative + name] = ReadFileBytes(root + relative + name);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

}  // namespace

// folder must end in a backslash, because "*" is appended to it directly.
std::map<std::wstring, std::string> ReadFolderTree(const std::wstring& folder)
{
    std::map<std::wstring, std::string> tree;
    ReadFolderTree(folder, L"", tree);
    return tree;
}

// Saves the http handler's default value (up to 1023 characters) and replaces it with
// record_arguments.exe "%1". The environment variable is then inherited by programs this process
// starts, which is how the recorder learns where to write.
RecordingBrowser::RecordingBrowser(const std::wstring& record)
{
    RegCreateKeyW(HKEY_CLASSES_ROOT, L"http\\shell\\open\\command", &m_key);
    wchar_t old[1024] = L"";
    DWORD size = sizeof(old) - 2;
    m_hadOld = RegQueryValueExW(m_key, nullptr, nullptr, nullptr, (BYTE*)old, &size) == ERROR_SUCCESS;
    m_old = old;
    std::wstring command = L"\"" + BuildDir() + L"bin\\record_arguments.exe\" \"%1\"";
    RegSetValueExW(m_key, nullptr, 0, REG_SZ, (const BYTE*)command.c_str(), (DWORD)((command.size() + 1) * 2));
    SetEnvironmentVariableW(L"ORVANE_RECORD_FILE", record.c_str());
}

RecordingBrowser::~RecordingBrowser()
{
    // Restores the saved command or deletes the value, then removes the environment variable so
    // later children do not inherit it.
    if (m_hadOld)
        RegSetValueExW(m_key, nullptr, 0, REG_SZ, (const BYTE*)m_old.c_str(), (DWORD)((m_old.size() + 1) * 2));
    else
        RegDeleteValueW(m_key, nullptr);
    RegCloseKey(m_key);
    SetEnvironmentVariableW(L"ORVANE_RECORD_FILE", nullptr);
}

}  // namespace harness
