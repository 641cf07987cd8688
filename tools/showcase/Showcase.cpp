// Finds the running program's main window, selects its first sensor and asks for that
// sensor's window the way the keyboard does (Alt+Enter on the tree), then places the new
// window beside the main one. Answers 0 when the window opened.
// `showcase plot` opens the plot of the first sensor's numbers instead, through the tree's
// context menu (Shift+F10, then "Plot").
// `showcase health <sensor>...` opens the windows of the named sensors side by side, each
// scrolled to its "Reports" section.
#include <windows.h>
#include <commctrl.h>

#include <wchar.h>

#include <initializer_list>
#include <string>

namespace {

BOOL CALLBACK FindMain(HWND window, LPARAM parameter)
{
    wchar_t title[64] = L"";
    GetWindowTextW(window, title, 64);
    if (!IsWindowVisible(window) || wcsncmp(title, L"Orvane [", 8) != 0 || !GetDlgItem(window, 1004)) return TRUE;
    *(HWND*)parameter = window;
    return FALSE;
}

struct Search {
    DWORD process;
    HWND found;
};

int g_childId = 1100;  // the properties window's tree, or the plot's chart

BOOL CALLBACK FindProperties(HWND window, LPARAM parameter)
{
    Search* search = (Search*)parameter;
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != search->process || !IsWindowVisible(window) || !GetDlgItem(window, g_childId)) return TRUE;
    search->found = window;
    return FALSE;
}

void Key(WORD key, bool down)
{
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
    SendInput(1, &input, sizeof(input));
    Sleep(100);
}

// A row's text from a tree of another process: through a buffer in that process.
std::wstring RowText(HWND tree, HTREEITEM item, HANDLE process)
{
    const SIZE_T textChars = 512;
    void* remote = VirtualAllocEx(process, nullptr, sizeof(TVITEMW) + textChars * sizeof(wchar_t), MEM_COMMIT,
                                  PAGE_READWRITE);
    if (!remote) return L"";
    TVITEMW request = {};
    request.mask = TVIF_TEXT;
    request.hItem = item;
    request.pszText = (wchar_t*)((char*)remote + sizeof(TVITEMW));
    request.cchTextMax = (int)textChars;
    wchar_t text[textChars] = L"";
    if (WriteProcessMemory(process, remote, &request, sizeof(request), nullptr) &&
        SendMessageW(tree, TVM_GETITEMW, 0, (LPARAM)remote))
        ReadProcessMemory(process, request.pszText, text, sizeof(text) - sizeof(wchar_t), nullptr);
    VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    text[textChars - 1] = L'\0';
    return text;
}

// The first row, depth first, whose first cell is `name`.
HTREEITEM FindRow(HWND tree, HTREEITEM first, const wchar_t* name, HANDLE process)
{
    size_t length = wcslen(name);
    for (HTREEITEM item = first; item; item = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, (LPARAM)item)) {
        std::wstring text = RowText(tree, item, process);
        // The name is the first cell: a control character (the cells' separator, a mark of
        // the row's own drawing) or nothing follows it.
        if (text.compare(0, length, name) == 0 && (text.size() == length || text[length] < L' ')) return item;
        HTREEITEM child = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD, (LPARAM)item);
        if (HTREEITEM found = child ? FindRow(tree, child, name, process) : nullptr) return found;
    }
    return nullptr;
}

struct TitleSearch {
    DWORD process;
    const wchar_t* title;
    HWND found;
};

BOOL CALLBACK FindTitled(HWND window, LPARAM parameter)
{
    TitleSearch* search = (TitleSearch*)parameter;
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    wchar_t title[256] = L"";
    GetWindowTextW(window, title, 256);
    if (process != search->process || !IsWindowVisible(window) || wcscmp(title, search->title) != 0 ||
        !GetDlgItem(window, 1100))
        return TRUE;
    search->found = window;
    return FALSE;
}

// Opens each named sensor's window, side by side over the main one, scrolled to its
// measured section.
int ShowHealth(HWND main, int count, wchar_t** names)
{
    DWORD processId = 0;
    GetWindowThreadProcessId(main, &processId);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, processId);
    if (!process) return 4;
    HWND tree = GetDlgItem(main, 1004);
    int answer = 0;
    for (int i = 0; i < count && answer == 0; i++) {
        HTREEITEM root = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0);
        HTREEITEM sensor = FindRow(tree, root, names[i], process);
        if (!sensor) {
            answer = 2;
            break;
        }
        SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, (LPARAM)sensor);
        PostMessageW(tree, WM_SYSKEYDOWN, VK_RETURN, 0x20000001);
        PostMessageW(tree, WM_SYSKEYUP, VK_RETURN, (LPARAM)0xE0000001);
        TitleSearch search = {processId, names[i], nullptr};
        for (int wait = 0; wait < 200 && !search.found; wait++) {
            EnumWindows(FindTitled, (LPARAM)&search);
            if (!search.found) Sleep(100);
        }
        if (!search.found) {
            answer = 3;
            break;
        }
        const int width = 624, height = 600;
        SetWindowPos(search.found, HWND_TOP, 8 + i * (width + 8), 8, width, height,
                     SWP_NOACTIVATE);
        HWND rows = GetDlgItem(search.found, 1100);
        // The section has its rows once the window has read its sensor.
        HTREEITEM reports = nullptr;
        for (int wait = 0; wait < 50 && !reports; wait++) {
            reports = FindRow(rows, (HTREEITEM)SendMessageW(rows, TVM_GETNEXTITEM, TVGN_ROOT, 0), L"Reports", process);
            if (!reports) Sleep(100);
        }
        if (reports) SendMessageW(rows, TVM_SELECTITEM, TVGN_FIRSTVISIBLE, (LPARAM)reports);
    }
    CloseHandle(process);
    return answer;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    bool plot = argc > 1 && wcscmp(argv[1], L"plot") == 0;
    if (plot) g_childId = 1110;
    HWND main = nullptr;
    for (int i = 0; i < 200 && !main; i++) {
        EnumWindows(FindMain, (LPARAM)&main);
        if (!main) Sleep(100);
    }
    if (!main) return 1;
    if (argc > 2 && wcscmp(argv[1], L"health") == 0) return ShowHealth(main, argc - 2, argv + 2);
    HWND tree = GetDlgItem(main, 1004);
    HTREEITEM root = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0);
    HTREEITEM sensor = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD, (LPARAM)root);
    if (!sensor) return 2;
    SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, (LPARAM)sensor);
    if (plot) {
        SetForegroundWindow(main);
        SetFocus(tree);
        Sleep(300);
        Key(VK_SHIFT, true);
        Key(VK_F10, true);
        Key(VK_F10, false);
        Key(VK_SHIFT, false);
        Sleep(500);
        for (WORD key : {VK_UP, VK_UP, VK_RETURN}) {
            Key(key, true);
            Key(key, false);
        }
    } else {
        PostMessageW(tree, WM_SYSKEYDOWN, VK_RETURN, 0x20000001);  // Alt held: the context bit
        PostMessageW(tree, WM_SYSKEYUP, VK_RETURN, (LPARAM)0xE0000001);
    }

    Search search = {0, nullptr};
    GetWindowThreadProcessId(main, &search.process);
    for (int i = 0; i < 200 && !search.found; i++) {
        EnumWindows(FindProperties, (LPARAM)&search);
        if (!search.found) Sleep(100);
    }
    if (!search.found) return 3;
    // Both on the screen: the main window to its left edge, its sensor's window beside it,
    // a plot below it.
    RECT beside;
    GetWindowRect(main, &beside);
    SetWindowPos(main, nullptr, 8, 8, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (plot) {
        SetWindowPos(search.found, HWND_TOP, 8, 8 + (beside.bottom - beside.top) + 8, 720, 400, SWP_NOACTIVATE);
        return 0;
    }
    SetWindowPos(search.found, HWND_TOP, 8 + (beside.right - beside.left) + 8, 8, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
    return 0;
}
