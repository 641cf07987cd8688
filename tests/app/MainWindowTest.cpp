// The real program, started the way a user starts it, read from outside.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <math.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/ModuleVersion.h"
#include "ui/LineChart.h"
#include "ui/Theme.h"
#include "harness/Harness.h"

using harness::TreeRowInfo;

namespace {

// The program under test is taken from the build folder's bin directory. It is started as a user
// would start it, read as a data file by the resource and minimum-size checks, and launched
// through the shell in the write-limit test.
std::wstring Program()
{
    return harness::BuildDir() + L"bin\\orvane.exe";
}

// Writes the scenario into a scratch folder and names it in SENSORSIM_SCENARIO. The variable is
// set in this process, so every program started afterwards inherits it until another call replaces
// it or a test removes it. A failed write ends only this helper, as ASSERT does in a function
// returning void.
void UseScenario(const char* text)
{
    std::wstring path = harness::ScratchDir(L"app-scenario") + L"world.scenario";
    ASSERT_TRUE(harness::WriteFileBytes(path, text));
    SetEnvironmentVariableW(L"SENSORSIM_SCENARIO", path.c_str());
}

// One started program, its main dialog and the tree inside it. Tests start it with
// ASSERT_TRUE(app.Start()) and end it themselves by posting the Exit command. The window handles
// stay null until Start finds them.
struct Running {
    harness::GuiProgram program;
    HWND window = nullptr;
    HWND tree = nullptr;

    // Says why when the main window did not come: the program ended, or another dialog
    // (a message or a crash) came first.
    ::testing::AssertionResult Start()
    {
        if (!program.Start(Program())) return ::testing::AssertionFailure() << "the program did not start";
        // WaitForWindow is given the standard dialog class, which a message box also has. Only a
        // window holding control 1004, the sensor tree, counts as the main window.
        window = program.WaitForWindow(L"#32770");
        tree = window ? GetDlgItem(window, 1004) : nullptr;
        if (tree) return ::testing::AssertionSuccess();
        if (!window) return ::testing::AssertionFailure() << "no window; the program's exit code: " << program.WaitForExit(0);
        wchar_t title[256] = L"";
        GetWindowTextW(window, title, 256);
        std::wstring texts = title;
        // The title and each child's text are joined with " | " into the failure message, so a
        // failed start shows what the other dialog said.
        for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            wchar_t text[512] = L"";
            GetWindowTextW(child, text, 512);
            texts += std::wstring(L" | ") + text;
        }
        return ::testing::AssertionFailure() << "another dialog came first: " << ::testing::PrintToString(texts);
    }
    std::vector<TreeRowInfo> Rows()
    {
        // Every read goes through EXPECT_TRUE, so a tree that cannot be read fails the test but
        // still answers whatever rows were gathered.
        std::vector<TreeRowInfo> rows;
        EXPECT_TRUE(harness::ReadTree(tree, rows));
        return rows;
    }
    // The rows once there are `count` of them: a read from outside can fall between the
    // removal of the old rows and the insertion of the new ones of a rebuild.
    std::vector<TreeRowInfo> RowsOnceFilled(size_t count)
    {
        std::vector<TreeRowInfo> rows;
        // Up to 100 reads, 100 ms apart, about ten seconds. When the count never comes, the last
        // read is answered, and the caller's size assertion reports it.
        for (int i = 0; i < 100; i++, Sleep(100)) {
            rows.clear();
            if (harness::ReadTree(tree, rows) && rows.size() == count) break;
        }
        return rows;
    }
};

// Each row's text gets one '>' per level, so a level 2 value row shows as ">>CITY\tBerlin". The
// shape and the texts of the tree can then be compared as one list of strings.
std::vector<std::wstring> Texts(const std::vector<TreeRowInfo>& rows)
{
    std::vector<std::wstring> texts;
    for (const TreeRowInfo& row : rows) texts.push_back(std::wstring((size_t)row.level, L'>') + row.text);
    return texts;
}

// Unregisters the simulator for one scope.
class WithoutSimulator {
public:
    // Calls the simulator's registration entry points from its DLL: unregistering here and
    // registering again in the destructor. The system is restored even when an assertion ends the
    // test early.
    WithoutSimulator()
    {
        m_library = LoadLibraryW((harness::BuildDir() + L"bin\\sensorsim.dll").c_str());
        Call("DllUnregisterServer");
    }
    ~WithoutSimulator()
    {
        Call("DllRegisterServer");
        FreeLibrary(m_library);
    }

private:
    void Call(const char* name)
    {
        typedef HRESULT(WINAPI * Function)();
        // A missing DLL or entry point gives a null function, reported as a failed expectation
        // naming the entry point instead of crashing.
        Function function = m_library ? (Function)(void*)GetProcAddress(m_library, name) : nullptr;
        EXPECT_TRUE(function && SUCCEEDED(function())) << name;
    }
    // Kept loaded between constructor and destructor, so the re-registration in the destructor can
    // call into it.
    HMODULE m_library;
};

// The rows of a tree in display order (everything expanded).
std::vector<HTREEITEM> VisibleOrder(HWND tree)
{
    std::vector<HTREEITEM> order;
    // A depth-first walk: the first child when there is one, else the next sibling, else up
    // through the parents until one has a next sibling. The root's null parent ends it. TVGN_CHILD
    // answers children whether expanded or not, so this equals the screen's order only while
    // everything is expanded. The 10000 cap ends a walk over rows that change underneath it.
    HTREEITEM item = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0);
    while (item && order.size() < 10000) {
        order.push_back(item);
        HTREEITEM next = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD, (LPARAM)item);
        while (!next && item) {
            next = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, (LPARAM)item);
            if (!next) item = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_PARENT, (LPARAM)item);
        }
        item = next;
    }
    return order;
}

// The position of the first row in view. The program rebuilds its rows while they are
// read from here: a read that a rebuild came between (the first row is no longer among
// them, or another one is first by the end) is made again.
int FirstVisiblePosition(HWND tree)
{
    // The first visible row is read before and after the walk. A different handle afterwards, or
    // one missing from the walk, means a rebuild came between, and the read is made again. After
    // ten tries the answer is -1, which the callers' comparisons with 10 reject.
    for (int attempt = 0; attempt < 10; attempt++) {
        HTREEITEM first = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_FIRSTVISIBLE, 0);
        std::vector<HTREEITEM> order = VisibleOrder(tree);
        if (first != (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_FIRSTVISIBLE, 0)) continue;
        for (size_t i = 0; i < order.size(); i++)
            if (order[i] == first) return (int)i;
    }
    return -1;
}

// Handles no message: the dialog is only created to measure dialog units with the font it ends up
// with, and is destroyed again at once.
INT_PTR CALLBACK QuietDialog(HWND, UINT, WPARAM, LPARAM)
{
    return FALSE;
}

// The pixel size of a window of the program's main dialog that holds `width` x `height`
// dialog units: the program's template, rewritten as the program rewrites it, opened here.
bool MinimumWindowSize(HWND programWindow, int width, int height, SIZE& size)
{
    HMODULE program = LoadLibraryExW(Program().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!program) return false;
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_WIN95_CLASSES | ICC_LINK_CLASS};
    InitCommonControlsEx(&controls);
    // Measures the font-fixed copy of template 102 when DialogFontFix gives one, else the resource
    // as stored. The copy is freed right after creation, since CreateDialogIndirectParam has read
    // the template by then.
    void* fixed = DialogFontFix(program, 102, 0, 0);
    const DLGTEMPLATE* data = (const DLGTEMPLATE*)fixed;
    if (!data) {
        HRSRC resource = FindResourceW(program, MAKEINTRESOURCEW(102), (LPCWSTR)RT_DIALOG);
        data = resource ? (const DLGTEMPLATE*)LockResource(LoadResource(program, resource)) : nullptr;
    }
    HWND dialog = data ? CreateDialogIndirectParamW(GetModuleHandleW(nullptr), data, nullptr, QuietDialog, 0) : nullptr;
    free(fixed);
    bool ok = false;
    if (dialog) {
        RECT rect = {0, 0, width, height};
        // MapDialogRect turns dialog units into pixels with the created dialog's font.
        // AdjustWindowRectEx then adds the frame, using the styles of the program's running
        // window, so the border counted matches the one being checked.
        ok = MapDialogRect(dialog, &rect) &&
             AdjustWindowRectEx(&rect, (DWORD)GetWindowLongPtrW(programWindow, GWL_STYLE), FALSE,
                                (DWORD)GetWindowLongPtrW(programWindow, GWL_EXSTYLE));
        size.cx = rect.right - rect.left;
        size.cy = rect.bottom - rect.top;
        DestroyWindow(dialog);
    }
    FreeLibrary(program);
    return ok;
}

const char* Scenario =
    "sensor {6C000001-1111-2222-3333-444444444444}\n"
    "name \"GNSS\"\n"
    "value SENSOR_DATA_TYPE_LATITUDE_DEGREES r8 const 52.5\n"
    "value SENSOR_DATA_TYPE_CITY lpwstr const \"Berlin\"\n"
    "value SENSOR_DATA_TYPE_SATELLITES_USED_PRNS ui4[] const 1,2\n"
    "sensor {6C000002-1111-2222-3333-444444444444}\n"
    "name \"Idle\"\n"
    "sensor {6C000003-1111-2222-3333-444444444444}\n"
    "name \"Light\"\n"
    "value SENSOR_DATA_TYPE_LIGHT_LEVEL_LUX r4 const 9.81\n"
    "value {8E4F0B31-9C1D-4E3A-A1B2-C3D4E5F60718},5 i4 const -7\n";

}  // namespace

TEST(MainWindow, ShowsTheTitleAndEverySensorOfTheScenario)
{
    UseScenario(Scenario);
    Running app;
    ASSERT_TRUE(app.Start());
    wchar_t title[64];
    GetWindowTextW(app.window, title, 64);
    EXPECT_STREQ(L"Orvane [1.07]", title);

    // Rows come back in display order with level, image, state and text. Sensor rows end in '\v',
    // value rows are "item\tvalue": 52.5 stored as r8 shows six decimals, and the ui4 array shows
    // an empty value.
    std::vector<TreeRowInfo> rows = app.Rows();
    std::vector<std::wstring> expected = {
        L"Sensors",
        L">GNSS\v",
        L">>LATITUDE DEGREES\t52.500000",
        L">>CITY\tBerlin",
        L">>SATELLITES USED PRNS\t",
        L">Idle\v",
        L">Light\v",
        L">>LIGHT LEVEL LUX\t9.810000",
        L">>{8E4F0B31-9C1D-4E3A-A1B2-C3D4E5F60718}.5\t-7",
    };
    EXPECT_EQ(expected, Texts(rows));
    ASSERT_EQ(expected.size(), rows.size());
    // Image 0 marks the root, 1 each sensor row, 2 each value row, in the order of `expected`.
    const int images[] = {0, 1, 2, 2, 2, 1, 1, 2, 2};
    for (size_t i = 0; i < rows.size(); i++) EXPECT_EQ(images[i], rows[i].image) << i;
    EXPECT_TRUE(rows[0].expanded);
    EXPECT_TRUE(rows[1].expanded);
    // Only rows with children are checked for being expanded: the root, GNSS and Light at row 6.
    // Idle at row 5 has none.
    EXPECT_TRUE(rows[6].expanded);
    EXPECT_TRUE(IsDlgButtonChecked(app.window, 1006) == BST_CHECKED) << "the update box starts ticked";
    wchar_t link[64] = L"";
    // The label answers WM_GETTEXT itself (GetWindowText of another process's window
    // would read the control's own, emptied text).
    SendMessageW(GetDlgItem(app.window, 1005), WM_GETTEXT, 64, (LPARAM)link);
    EXPECT_STREQ(L"halvik.example", link) << "the web link shows the maker's host";

    // A refresh keeps the tree as it is and a selected sensor selected.
    SendMessageW(app.tree, TVM_SELECTITEM, TVGN_CARET,
                 SendMessageW(app.tree, TVM_GETNEXTITEM, TVGN_NEXT,
                              SendMessageW(app.tree, TVM_GETNEXTITEM, TVGN_CHILD,
                                           SendMessageW(app.tree, TVM_GETNEXTITEM, TVGN_ROOT, 0))));
    // The nested messages select the root's first child GNSS, then its next sibling Idle, which is
    // row 5 checked below. The message is sent, not posted, so it returns once the program has
    // handled it and the rows read next come after it.
    SendMessageW(app.window, 0x8000, 0, 0);
    std::vector<TreeRowInfo> again = app.Rows();
    EXPECT_EQ(Texts(rows), Texts(again));
    ASSERT_EQ(rows.size(), again.size());
    EXPECT_TRUE(again[5].selected) << "the selected sensor row stays selected";

    // 1000 is the Exit button's id, the one the template test checks. It is posted so the test
    // does not wait inside the program's handler; WaitForExit then reads the exit code.
    PostMessageW(app.window, WM_COMMAND, 1000, 0);
    EXPECT_EQ(0, app.program.WaitForExit()) << "Exit ends the program with 0";
}

TEST(MainWindow, WithoutTheSensorServiceShowsTheNote)
{
    // Unregistered for the whole test: the program finds no sensor service and shows its note as
    // the one row under the root, selected.
    WithoutSimulator unregistered;
    Running app;
    ASSERT_TRUE(app.Start());
    std::vector<TreeRowInfo> rows = app.Rows();
    EXPECT_EQ((std::vector<std::wstring>{L"Sensors", L">No Sensors found"}), Texts(rows));
    ASSERT_EQ(2u, rows.size());
    EXPECT_TRUE(rows[1].selected);
    PostMessageW(app.window, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_EQ(0, app.program.WaitForExit()) << "the close box ends the program with 0";
}

TEST(MainWindow, EscapeEndsTheProgram)
{
    UseScenario("sensor {6C000001-1111-2222-3333-444444444444}\nname \"One\"\n");
    Running app;
    ASSERT_TRUE(app.Start());
    // The keys are posted to the tree, where the focus is, rather than typed through SendInput.
    // Either way the program must end with exit code 0.
    SetForegroundWindow(app.window);
    PostMessageW(app.tree, WM_KEYDOWN, VK_ESCAPE, 0);
    PostMessageW(app.tree, WM_KEYUP, VK_ESCAPE, 0);
    EXPECT_EQ(0, app.program.WaitForExit());
}

TEST(MainWindow, ResourcesOfTheProgram)
{
    // Loading as a data file maps the resources without running any of the program's code.
    HMODULE module = LoadLibraryExW(Program().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, module);
    // 0x07 with sublanguage 0x01 is the language id 1031 that the message names. The style, item
    // count and size must match the main window exactly.
    HRSRC resource = FindResourceExW(module, (LPCWSTR)RT_DIALOG, MAKEINTRESOURCEW(102), MAKELANGID(0x07, 0x01));
    ASSERT_NE(nullptr, resource) << "dialog 102 in language 1031";
    const BYTE* data = (const BYTE*)LockResource(LoadResource(module, resource));
    const DLGTEMPLATE* dialog = (const DLGTEMPLATE*)data;
    EXPECT_EQ(0x82CF0840u, dialog->style) << "a classic template with the main window's style";
    EXPECT_EQ(4, dialog->cdit);
    EXPECT_EQ(391, dialog->cx);
    EXPECT_EQ(234, dialog->cy);
    // Skip menu, class, title and font to the first item.
    const WORD* words = (const WORD*)(dialog + 1);
    // Menu and class are each either 0xFFFF followed by an ordinal word, two words in all, or a
    // zero-terminated string. The title after them is always a string, then come the point size
    // and the face name.
    for (int i = 0; i < 2; i++) {
        if (*words == 0xFFFF) words += 2;
        else while (*words++) {}
    }
    while (*words++) {}
    EXPECT_EQ(8, *words++) << "8 points";
    EXPECT_STREQ(L"MS Sans Serif", (const wchar_t*)words);
    while (*words++) {}
    struct Expected {
        WORD id;
        DWORD style;
        short x, y, cx, cy;
    } items[] = {
        {1004, 0x50811003, 5, 5, 380, 206},
        {1005, 0x50020200, 8, 215, 57, 14},
        {1000, 0x50010000, 335, 215, 50, 14},
        {1006, 0x50010003, 73, 215, 134, 14},
    };
    for (const Expected& e : items) {
        // Every item template starts on a four-byte boundary, so the address is rounded up: one
        // ending in 6 becomes one ending in 8, one ending in 4 stays.
        words = (const WORD*)(((ULONG_PTR)words + 3) & ~(ULONG_PTR)3);
        const DLGITEMTEMPLATE* item = (const DLGITEMTEMPLATE*)words;
        EXPECT_EQ(e.id, item->id);
        EXPECT_EQ(e.style, item->style) << e.id;
        EXPECT_EQ(e.x, item->x);
        EXPECT_EQ(e.y, item->y);
        EXPECT_EQ(e.cx, item->cx);
        EXPECT_EQ(e.cy, item->cy);
        // After the fixed part come the class and the title, each an ordinal pair or a string like
        // the header's, then a word counting the creation bytes.
        words = (const WORD*)(item + 1);
        for (int i = 0; i < 2; i++) {
            if (*words == 0xFFFF) words += 2;
            else while (*words++) {}
        }
        // Skips the count word and its bytes rounded up to whole words: a count of 0 skips one
        // word, a count of 3 skips three.
        words += 1 + (*words + 1) / 2;
    }

    // header[2] of a group icon or cursor resource is its count of images, after the reserved and
    // type words. Icon 101 must hold eight images, the three others six, and cursor 104 one.
    struct Group {
        int id;
        LPCWSTR type;
        int images;
    } groups[] = {{101, (LPCWSTR)RT_GROUP_ICON, 8}, {105, (LPCWSTR)RT_GROUP_ICON, 6}, {106, (LPCWSTR)RT_GROUP_ICON, 6},
                  {107, (LPCWSTR)RT_GROUP_ICON, 6}, {104, (LPCWSTR)RT_GROUP_CURSOR, 1}};
    for (const Group& group : groups) {
        HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(group.id), group.type);
        ASSERT_NE(nullptr, found) << group.id;
        const WORD* header = (const WORD*)LockResource(LoadResource(module, found));
        EXPECT_EQ(group.images, header[2]) << group.id;
    }
    // Resource type 24 with id 1 is the application manifest. Its bytes are searched as text for
    // the common-controls dependency, the execution level and the DPI awareness.
    HRSRC manifest = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(nullptr, manifest);
    std::string text((const char*)LockResource(LoadResource(module, manifest)), SizeofResource(module, manifest));
    EXPECT_NE(std::string::npos, text.find("Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""));
    EXPECT_NE(std::string::npos, text.find("level=\"asInvoker\" uiAccess=\"false\""));
    EXPECT_NE(std::string::npos, text.find(">true</dpiAware>"));
    FreeLibrary(module);

    // The file version string must read 1.07, the number in the window title. Comments must start
    // with an http address, and the internal and company names must be present.
    ModuleVersion version;
    ASSERT_EQ(1, version.LoadFile(Program().c_str()));
    WideString value;
    EXPECT_EQ(1, version.GetString(L"FileVersion", value));
    EXPECT_STREQ(L"1.07", value.Text());
    EXPECT_EQ(1, version.GetString(L"Comments", value));
    EXPECT_EQ(0, value.Find(L"http://"));
    EXPECT_EQ(1, version.GetString(L"InternalName", value));
    EXPECT_EQ(1, version.GetString(L"CompanyName", value));
}

TEST(MainWindow, ResizesWithAnchorsGripAndMinimumSize)
{
    UseScenario("sensor {6C000001-1111-2222-3333-444444444444}\nname \"One\"\n");
    Running app;
    ASSERT_TRUE(app.Start());
    HWND header = FindWindowExW(app.window, nullptr, L"SysHeader32", nullptr);
    ASSERT_NE(nullptr, header) << "the tree has its column header";
    // The tree has a column header with two items. A check below makes the header as wide as the
    // tree after the window grows.
    EXPECT_EQ(2, (int)SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));

    // Converts a child's screen rectangle into the dialog's client coordinates; two points, so
    // both corners are converted.
    auto place = [&](int id) {
        RECT rect;
        GetWindowRect(GetDlgItem(app.window, id), &rect);
        MapWindowPoints(nullptr, app.window, (POINT*)&rect, 2);
        return rect;
    };
    RECT window;
    GetWindowRect(app.window, &window);
    RECT tree = place(1004), exit = place(1000), check = place(1006), link = place(1005);
    // The window grows by 120 x 80 pixels. Each control must follow its anchor: the tree grows by
    // both amounts, Exit moves by both, and the check box and the link move down only.
    SetWindowPos(app.window, nullptr, 0, 0, window.right - window.left + 120, window.bottom - window.top + 80,
                 SWP_NOMOVE | SWP_NOZORDER);
    RECT tree2 = place(1004), exit2 = place(1000), check2 = place(1006), link2 = place(1005);
    EXPECT_EQ(tree.left, tree2.left);
    EXPECT_EQ(tree.right - tree.left + 120, tree2.right - tree2.left) << "the tree stretches";
    EXPECT_EQ(tree.bottom - tree.top + 80, tree2.bottom - tree2.top);
    EXPECT_EQ(exit.left + 120, exit2.left) << "Exit stays in the corner";
    EXPECT_EQ(exit.top + 80, exit2.top);
    EXPECT_EQ(check.left, check2.left) << "the check box moves down only";
    EXPECT_EQ(check.top + 80, check2.top);
    EXPECT_EQ(link.top + 80, link2.top);
    RECT headerRect;
    GetWindowRect(header, &headerRect);
    RECT treeScreen;
    GetWindowRect(GetDlgItem(app.window, 1004), &treeScreen);
    EXPECT_EQ(treeScreen.right - treeScreen.left, headerRect.right - headerRect.left) << "the header follows";

    RECT client;
    GetClientRect(app.window, &client);
    // Three pixels in from the client area's bottom-right corner lie on the size grip, which must
    // answer as the bottom-right sizing border.
    POINT corner = {client.right - 3, client.bottom - 3};
    ClientToScreen(app.window, &corner);
    EXPECT_EQ(HTBOTTOMRIGHT, SendMessageW(app.window, WM_NCHITTEST, 0, MAKELPARAM(corner.x, corner.y)));

    // The smallest size is 270 x 150 dialog units of the program's dialog font, plus the
    // frame: measured on the same template, with the same font fix, in this process.
    SetWindowPos(app.window, nullptr, 0, 0, 60, 40, SWP_NOMOVE | SWP_NOZORDER);
    // Asked for 60 x 40, the program's minimum-size handling must clamp the window, so the
    // rectangle read back equals the measured minimum exactly.
    GetWindowRect(app.window, &window);
    SIZE minimum;
    ASSERT_TRUE(MinimumWindowSize(app.window, 270, 150, minimum));
    EXPECT_EQ(minimum.cx, window.right - window.left) << "270 dialog units and the frame";
    EXPECT_EQ(minimum.cy, window.bottom - window.top) << "150 dialog units and the frame";
    PostMessageW(app.window, WM_COMMAND, 1000, 0);
    EXPECT_EQ(0, app.program.WaitForExit());
}

TEST(MainWindow, StreamingValuesRefreshAboutOnceASecondWithoutMovingTheView)
{
    std::string text;
    // Twelve sensors reporting every 100 ms, each with a counter and a constant, give 1 + 12 * 3 =
    // 37 rows: the root, twelve sensor rows and two values each.
    for (int i = 1; i <= 12; i++) {
        char sensor[400];
        snprintf(sensor, sizeof(sensor),
                 "sensor {6C0000%02d-1111-2222-3333-444444444444}\nname \"Sensor %02d\"\ninterval 100\n"
                 "value SENSOR_DATA_TYPE_CUSTOM_VALUE1 i4 counter 0 1\nvalue SENSOR_DATA_TYPE_CUSTOM_VALUE2 i4 const 5\n",
                 i, i);
        text += sensor;
    }
    UseScenario(text.c_str());
    Running app;
    ASSERT_TRUE(app.Start());
    std::vector<TreeRowInfo> rows = app.Rows();
    ASSERT_EQ(1u + 12 * 3, rows.size());

    // Scroll down and select a value row of the last sensor, as a reader would. A rebuild
    // between walking the rows and using them makes the handles stale: then try again.
    bool placed = false;
    for (int attempt = 0; attempt < 5 && !placed; attempt++) {
        std::vector<HTREEITEM> order = VisibleOrder(app.tree);
        if (order.size() != rows.size()) continue;
        SendMessageW(app.tree, TVM_SELECTITEM, TVGN_CARET, (LPARAM)order.back());
        // order[10] goes to the top of the view with the last row selected. Both stay only if each
        // rebuild keeps the selection and the first visible row.
        SendMessageW(app.tree, TVM_SELECTITEM, TVGN_FIRSTVISIBLE, (LPARAM)order[10]);
        placed = FirstVisiblePosition(app.tree) == 10 && app.Rows().back().selected;
    }
    ASSERT_TRUE(placed);

    // Reading the tree takes longer on a busy machine: the bound is per second watched,
    // not per look.
    std::vector<std::wstring> seen;
    const ULONGLONG start = GetTickCount64();
    ULONGLONG elapsed = 0;
    // Only changes of row 2, the first sensor's counter, are recorded, so `seen` counts rebuilds
    // with new values. At least three must come. At most one per whole second watched plus two may
    // come: after 3600 ms that is 5.
    while (elapsed < 3500) {
        std::vector<TreeRowInfo> now = app.Rows();
        if (now.size() > 2 && (seen.empty() || seen.back() != now[2].text)) seen.push_back(now[2].text);
        Sleep(100);
        elapsed = GetTickCount64() - start;
    }
    EXPECT_GE(seen.size(), 3u) << "the values move while the sensors report";
    EXPECT_LE(seen.size(), (size_t)(elapsed / 1000 + 2))
        << "about one rebuild a second, not one per event (" << elapsed << " ms watched)";

    rows = app.Rows();
    // Still 37: the rebuilds keep every row.
    ASSERT_EQ(37u, rows.size());
    EXPECT_TRUE(rows.back().selected) << "the selected value row stays selected";
    int position = FirstVisiblePosition(app.tree);
    EXPECT_EQ(10, position) << "the view does not jump";
    PostMessageW(app.window, WM_COMMAND, 1000, 0);
    EXPECT_EQ(0, app.program.WaitForExit());
}

namespace {

// The per-user key where the program keeps its window places, the plot span and the recording
// folder. Tests write and delete its values to set up each case.
const wchar_t PlacementKey[] = L"Software\\Halvik\\Orvane";

// A null text deletes the Main value, so the program starts with no stored place.
void StorePlacement(const wchar_t* text)
{
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyW(HKEY_CURRENT_USER, PlacementKey, &key));
    if (text)
        RegSetValueExW(key, L"Main", 0, REG_SZ, (const BYTE*)text, (DWORD)((wcslen(text) + 1) * sizeof(wchar_t)));
    else
        RegDeleteValueW(key, L"Main");
    RegCloseKey(key);
}

// Two bytes of the buffer are kept out of the size, so the text read stays terminated within its
// 130 characters. An absent value leaves the empty string.
std::wstring StoredPlacement()
{
    wchar_t text[130] = L"";
    DWORD size = sizeof(text) - 2;
    RegGetValueW(HKEY_CURRENT_USER, PlacementKey, L"Main", RRF_RT_REG_SZ, nullptr, text, &size);
    return text;
}

// The restored rectangle, which keeps its meaning while the window is minimised or maximised.
RECT Normal(HWND window)
{
    WINDOWPLACEMENT placement = {};
    placement.length = sizeof(placement);
    GetWindowPlacement(window, &placement);
    return placement.rcNormalPosition;
}

}  // namespace

TEST(MainWindow, ReopensWhereItWasClosed)
{
    UseScenario("sensor {6C000001-1111-2222-3333-444444444444}\nname \"One\"\n");
    StorePlacement(nullptr);
    {
        Running app;
        ASSERT_TRUE(app.Start());
        // Placed at 123,77 with 700 x 450, the window must be stored with state 1, left 123, top
        // 77, right 123 + 700 = 823 and bottom 77 + 450 = 527.
        SetWindowPos(app.window, nullptr, 123, 77, 700, 450, SWP_NOZORDER);
        PostMessageW(app.window, WM_COMMAND, 1000, 0);
        EXPECT_EQ(0, app.program.WaitForExit());
    }
    EXPECT_EQ(L"1,123,77,823,527", StoredPlacement());
    {
        Running app;
        ASSERT_TRUE(app.Start());
        RECT rect = Normal(app.window);
        EXPECT_EQ(123, rect.left);
        EXPECT_EQ(77, rect.top);
        EXPECT_EQ(823, rect.right);
        EXPECT_FALSE(IsIconic(app.window));
        PostMessageW(app.window, WM_COMMAND, 1000, 0);
        app.program.WaitForExit();
    }
    // Minimised when closed: opens normal at its rectangle.
    StorePlacement(L"2,40,50,840,650");
    {
        Running app;
        ASSERT_TRUE(app.Start());
        EXPECT_FALSE(IsIconic(app.window));
        RECT rect = Normal(app.window);
        EXPECT_EQ(40, rect.left);
        EXPECT_EQ(650, rect.bottom);
        PostMessageW(app.window, WM_COMMAND, 1000, 0);
        app.program.WaitForExit();
    }
    // Left on a monitor that is gone: 10 pixels inside the nearest work area, same size.
    StorePlacement(L"1,-5000,-4000,-4300,-3400");
    {
        Running app;
        ASSERT_TRUE(app.Start());
        RECT rect = Normal(app.window);
        RECT work;
        SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        // The stored rectangle runs from -5000 to -4300, 700 pixels wide, on no monitor. It must
        // come back 10 pixels inside the work area with its width kept.
        EXPECT_EQ(work.left + 10, rect.left);
        EXPECT_EQ(work.top + 10, rect.top);
        EXPECT_EQ(700, rect.right - rect.left);
        PostMessageW(app.window, WM_COMMAND, 1000, 0);
        app.program.WaitForExit();
    }
    // Maximised when closed: opens maximised.
    StorePlacement(L"3,40,50,840,650");
    {
        Running app;
        ASSERT_TRUE(app.Start());
        EXPECT_TRUE(IsZoomed(app.window));
        PostMessageW(app.window, WM_COMMAND, 1000, 0);
        app.program.WaitForExit();
    }
    // The stored text of a maximised window starts with 3 and keeps the rectangle it would restore
    // to. A find at 0 lets anything follow it.
    EXPECT_EQ(0u, StoredPlacement().find(L"3,40,50,840,650")) << "closed maximised, with the normal rectangle";
    // Garbage and four numbers: ignored, the dialog opens centred as its resource says.
    StorePlacement(L"garbage");
    {
        Running app;
        ASSERT_TRUE(app.Start());
        EXPECT_GT(Normal(app.window).left, 20);
        PostMessageW(app.window, WM_COMMAND, 1000, 0);
        app.program.WaitForExit();
    }
    // Four numbers are one too few for a state and a rectangle, so the value is ignored like the
    // garbage before it. A left edge above 20 stands for the centred window rather than one at 5.
    StorePlacement(L"1,5,5,500");
    {
        Running app;
        ASSERT_TRUE(app.Start());
        RECT rect = Normal(app.window);
        EXPECT_NE(5, rect.left);
        EXPECT_GT(rect.left, 20);
        PostMessageW(app.window, WM_COMMAND, 1000, 0);
        app.program.WaitForExit();
    }
    StorePlacement(nullptr);
}

namespace {

// Selects the row at a display position; a rebuild in between makes the handles stale,
// then it tries again.
bool SelectAt(HWND tree, size_t position, size_t rowCount)
{
    // Each try walks the tree afresh, selects, then reads the rows again. It succeeds only if the
    // count is unchanged and the chosen position is selected, so a rebuild that came between is
    // caught. Ten tries, then false.
    for (int attempt = 0; attempt < 10; attempt++) {
        std::vector<HTREEITEM> order = VisibleOrder(tree);
        if (order.size() != rowCount) continue;
        SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, (LPARAM)order[position]);
        std::vector<TreeRowInfo> rows;
        if (harness::ReadTree(tree, rows) && rows.size() == rowCount && rows[position].selected) return true;
    }
    return false;
}

// The display position of the selected row and of the sensor row above it.
void SelectedPosition(const std::vector<TreeRowInfo>& rows, int& selected, int& sensor)
{
    // `sensor` ends as the last level-1 row before the selected one, and both stay -1 when nothing
    // is selected. For a value at row 4 under the sensor at row 3, the answers are 4 and 3.
    selected = sensor = -1;
    for (size_t i = 0; i < rows.size(); i++) {
        if (rows[i].level == 1) sensor = (int)i;
        if (rows[i].selected) {
            selected = (int)i;
            return;
        }
    }
}

// Waits until the given row's text changes: a rebuild has happened with new values.
bool WaitForNewValue(Running& app, size_t position, const std::wstring& old)
{
    // Forty reads, 100 ms apart, about four seconds plus the reads' own time.
    for (int i = 0; i < 40; i++) {
        std::vector<TreeRowInfo> rows = app.Rows();
        if (rows.size() > position && rows[position].text != old) return true;
        Sleep(100);
    }
    return false;
}

}  // namespace

TEST(MainWindow, SelectedValueStaysOnItsSensorAcrossRefreshes)
{
    // The demo world: the first sensor's time stamp.
    SetEnvironmentVariableW(L"SENSORSIM_SCENARIO", nullptr);
    {
        Running app;
        ASSERT_TRUE(app.Start());
        std::vector<TreeRowInfo> rows = app.Rows();
        // The first sensor's values follow the root and its sensor row, from index 2 on while the
        // level stays 2. `stamp` is the last of them starting "TIMESTAMP\t"; 0 means none, since
        // index 0 is the root.
        size_t stamp = 0;
        for (size_t i = 2; i < rows.size() && rows[i].level == 2; i++)
            if (rows[i].text.compare(0, 10, L"TIMESTAMP\t") == 0) stamp = i;
        ASSERT_NE(0u, stamp) << "the first sensor of the demo world reports a time stamp";
        ASSERT_TRUE(SelectAt(app.tree, stamp, rows.size()));
        std::wstring before = app.Rows()[stamp].text;
        ASSERT_TRUE(WaitForNewValue(app, stamp, before)) << "a refresh with a new time stamp";
        Sleep(1200);  // and one more
        int selected = -1, sensor = -1;
        SelectedPosition(app.Rows(), selected, sensor);
        EXPECT_EQ((int)stamp, selected) << "the selection stays on the first sensor's time stamp";
        EXPECT_EQ(1, sensor);
        PostMessageW(app.window, WM_COMMAND, 1000, 0);
        EXPECT_EQ(0, app.program.WaitForExit());
    }

    // Two sensors of one name: the second one's value stays the second one's.
    UseScenario("sensor {6C000011-1111-2222-3333-444444444444}\nname \"Twin\"\ninterval 100\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE1 i4 counter 0 1\n"
                "sensor {6C000012-1111-2222-3333-444444444444}\nname \"Twin\"\ninterval 100\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE1 i4 counter 1000 1\n"
                "sensor {6C000013-1111-2222-3333-444444444444}\nname \"Other\"\ninterval 100\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE1 i4 counter 0 1\n");
    Running app;
    ASSERT_TRUE(app.Start());
    std::vector<TreeRowInfo> rows = app.Rows();
    // Seven rows: root, Twin, its value, the second Twin, its value, Other, its value. Positions
    // 4, 3 and 2 are the second Twin's value, the second Twin and the first Twin's value. Each
    // must stay selected through two refreshes although both sensors share a name.
    ASSERT_EQ(7u, rows.size());
    for (size_t position : {(size_t)4, (size_t)3, (size_t)2}) {
        ASSERT_TRUE(SelectAt(app.tree, position, rows.size()));
        // Row 4's counter moves with every refresh, so two changes in a row make sure at least one
        // whole rebuild followed the selection.
        ASSERT_TRUE(WaitForNewValue(app, 4, app.Rows()[4].text));
        ASSERT_TRUE(WaitForNewValue(app, 4, app.Rows()[4].text)) << "two refreshes";
        int selected = -1, sensor = -1;
        SelectedPosition(app.Rows(), selected, sensor);
        EXPECT_EQ((int)position, selected) << "row " << position;
    }
    PostMessageW(app.window, WM_COMMAND, 1000, 0);
    EXPECT_EQ(0, app.program.WaitForExit());
}

TEST(MainWindow, CloseBoxAndEscapeSaveThePlacement)
{
    UseScenario("sensor {6C000001-1111-2222-3333-444444444444}\nname \"One\"\n");
    struct Way {
        const char* what;
        int left;
    } ways[] = {{"close box", 131}, {"Escape", 151}};
    for (const Way& way : ways) {
        StorePlacement(nullptr);
        Running app;
        ASSERT_TRUE(app.Start());
        SetWindowPos(app.window, nullptr, way.left, 60, 640, 420, SWP_NOZORDER);
        if (way.left == 131) {
            PostMessageW(app.window, WM_SYSCOMMAND, SC_CLOSE, 0);
        } else {
            SetForegroundWindow(app.window);
            PostMessageW(app.tree, WM_KEYDOWN, VK_ESCAPE, 0);
            PostMessageW(app.tree, WM_KEYUP, VK_ESCAPE, 0);
        }
        EXPECT_EQ(0, app.program.WaitForExit()) << way.what;
        wchar_t expected[64];
        swprintf(expected, 64, L"1,%d,60,%d,480", way.left, way.left + 640);
        EXPECT_EQ(std::wstring(expected), StoredPlacement()) << way.what;
    }
}

namespace {

// Another program may hold the clipboard for a moment, so opening is tried again for up to about a
// second.
std::wstring ClipboardText()
{
    std::wstring text;
    for (int attempt = 0; attempt < 20 && !OpenClipboard(nullptr); attempt++) Sleep(50);
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const wchar_t* locked = (const wchar_t*)GlobalLock(data)) {
            text = locked;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

// The text goes with its terminator. After SetClipboardData the system owns the memory, so it is
// not freed here.
void SetClipboardText(const std::wstring& text)
{
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    memcpy(GlobalLock(memory), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(memory);
    SetClipboardData(CF_UNICODETEXT, memory);
    CloseClipboard();
}

std::wstring WaitForClipboardChange(const std::wstring& before)
{
    // The keys travel through the window server and the program's queue: on a busy
    // machine that takes seconds.
    std::wstring text;
    const ULONGLONG start = GetTickCount64();
    // Reads every 50 ms until the text differs from `before` or 20 seconds pass. The last text
    // read is answered either way, so a timeout shows as a mismatch in the caller's EXPECT.
    do {
        text = ClipboardText();
        if (text != before) break;
        Sleep(50);
    } while (GetTickCount64() - start < 20000);
    return text;
}

// Each pair is a virtual key and whether it goes down. All events go in one SendInput call, so no
// other input falls between them. They reach the window with the focus, which is why callers bring
// the right window forward first.
void Keys(std::initializer_list<std::pair<WORD, bool>> keys)
{
    std::vector<INPUT> inputs;
    for (const auto& key : keys) {
        INPUT input = {};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = key.first;
        input.ki.dwFlags = key.second ? 0 : KEYEVENTF_KEYUP;
        inputs.push_back(input);
    }
    SendInput((UINT)inputs.size(), inputs.data(), sizeof(INPUT));
}

// The middle of a row's text, asked of the tree through memory of its process.
POINT RowPoint(HWND tree, size_t row)
{
    POINT point = {0, 0};
    // Counts `row` steps along TVGN_NEXTVISIBLE from the root. A walk that runs out leaves `item`
    // null.
    HTREEITEM item = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0);
    for (size_t i = 0; i < row && item; i++)
        item = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXTVISIBLE, (LPARAM)item);
    DWORD processId = 0;
    GetWindowThreadProcessId(tree, &processId);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, processId);
    void* remote = process ? VirtualAllocEx(process, nullptr, sizeof(RECT), MEM_COMMIT, PAGE_READWRITE) : nullptr;
    RECT rect = {0, 0, 0, 0};
    // TVM_GETITEMRECT takes the item handle in the first bytes of the rectangle and writes the
    // rectangle back over it. The tree lives in another process, so the buffer is allocated,
    // written and read there. TRUE asks for the text's rectangle alone. On any failure the point
    // stays 0,0.
    memcpy(&rect, &item, sizeof(item));
    if (remote && WriteProcessMemory(process, remote, &rect, sizeof(rect), nullptr) &&
        SendMessageW(tree, TVM_GETITEMRECT, TRUE, (LPARAM)remote) &&
        ReadProcessMemory(process, remote, &rect, sizeof(rect), nullptr)) {
        point.x = (rect.left + rect.right) / 2;
        point.y = (rect.top + rect.bottom) / 2;
    }
    if (remote) VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    if (process) CloseHandle(process);
    return point;
}

void RightClickRow(HWND tree, size_t row)
{
    POINT point = RowPoint(tree, row);
    ClientToScreen(tree, &point);
    SetCursorPos(point.x, point.y);
    Sleep(200);
    // Each event carries the position itself: the pointer's own move may come later.
    INPUT inputs[2] = {};
    for (INPUT& input : inputs) {
        input.type = INPUT_MOUSE;
        // Absolute coordinates run from 0 to 65535 across the screen: on a 1024-pixel-wide screen,
        // x = 511 becomes 511 * 65535 / 1023 = 32735.
        input.mi.dx = (LONG)(point.x * 65535 / (GetSystemMetrics(SM_CXSCREEN) - 1));
        input.mi.dy = (LONG)(point.y * 65535 / (GetSystemMetrics(SM_CYSCREEN) - 1));
    }
    inputs[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_RIGHTDOWN;
    inputs[1].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_RIGHTUP;
    SendInput(2, inputs, sizeof(INPUT));
}

HWND WaitForMenu()
{
    for (int i = 0; i < 100; i++) {
        // #32768 is the class of a popup menu. Up to 100 looks, 50 ms apart, about five seconds.
        HWND menu = FindWindowW(L"#32768", nullptr);
        if (menu && IsWindowVisible(menu)) return menu;
        Sleep(50);
    }
    return nullptr;
}

// Pixels of dark (not greyed) text in the open context menu: its items are read from the
// screen, since the menu's handle means nothing outside its process here.
int DarkMenuPixels()
{
    HWND window = WaitForMenu();
    harness::Image screen;
    RECT area;
    if (!window || !GetWindowRect(window, &area) || !harness::CaptureScreen(screen)) return -1;
    // A pixel counts as dark when each of its three channels is below 0x60. Greyed text is
    // lighter, so the same menu with one more enabled item shows more dark pixels. The answer is
    // -1 when no menu appears or the screen cannot be captured.
    int dark = 0;
    for (int y = (int)area.top; y < area.bottom; y++)
        for (int x = (int)area.left; x < area.right; x++) {
            unsigned long pixel = screen.Pixel(x, y);
            if ((pixel >> 16) < 0x60 && ((pixel >> 8) & 0xFF) < 0x60 && (pixel & 0xFF) < 0x60) dark++;
        }
    return dark;
}

// The clipboard line of a value row, made from the rows as read from the tree.
std::wstring ExpectedLine(const std::vector<TreeRowInfo>& rows, size_t index)
{
    // Walks back to the nearest level-1 row for the sensor name and drops its trailing '\v'; the
    // value row's text is split at its tab. "One\v" and "CUSTOM VALUE1\t5" give "One\tCUSTOM
    // VALUE1\t5\r\n". A row without a tab gives its whole text and an empty value.
    size_t sensor = index;
    while (sensor > 0 && rows[sensor].level != 1) sensor--;
    std::wstring name = rows[sensor].text;
    if (!name.empty() && name.back() == L'\v') name.pop_back();
    std::wstring text = rows[index].text;
    size_t tab = text.find(L'\t');
    return name + L"\t" + text.substr(0, tab) + L"\t" + (tab == std::wstring::npos ? L"" : text.substr(tab + 1)) +
           L"\r\n";
}

// (size_t)-1 when no row is selected, which never equals a position a test expects.
size_t SelectedRow(const std::vector<TreeRowInfo>& rows)
{
    for (size_t i = 0; i < rows.size(); i++)
        if (rows[i].selected) return i;
    return (size_t)-1;
}

}  // namespace

TEST(MainWindow, CopiesTheRowsAsTheyShow)
{
    UseScenario("sensor {6C000021-1111-2222-3333-444444444444}\nname \"One\"\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE1 i4 const 5\n"
                "sensor {6C000022-1111-2222-3333-444444444444}\nname \"Two\"\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE1 i4 const 7\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE2 lpwstr const \"seven\"\n");
    Running app;
    ASSERT_TRUE(app.Start());
    std::vector<TreeRowInfo> rows = app.Rows();
    // Rows: 0 the root, 1 One, 2 its value, 3 Two, 4 and 5 its two values.
    ASSERT_EQ(6u, rows.size()) << "root, One with a value, Two with two";
    SetForegroundWindow(app.window);

    // Ctrl+C on a value row: that row.
    SetClipboardText(L"before");
    // Row 5 is Two's second value, the text "seven".
    ASSERT_TRUE(SelectAt(app.tree, 5, rows.size()));
    Keys({{VK_CONTROL, true}, {'C', true}, {'C', false}, {VK_CONTROL, false}});
    EXPECT_EQ(ExpectedLine(rows, 5), WaitForClipboardChange(L"before"));

    // Ctrl+C on a sensor row: its name, then its value rows.
    SetClipboardText(L"before");
    ASSERT_TRUE(SelectAt(app.tree, 3, rows.size()));
    Keys({{VK_CONTROL, true}, {'C', true}, {'C', false}, {VK_CONTROL, false}});
    EXPECT_EQ(L"Two\r\n" + ExpectedLine(rows, 4) + ExpectedLine(rows, 5), WaitForClipboardChange(L"before"));

    // A right click selects the row under the mouse; "Copy All" copies every value row.
    std::wstring all = L"Sensor\tItem\tValue\r\n" + ExpectedLine(rows, 2) + ExpectedLine(rows, 4) + ExpectedLine(rows, 5);
    SetClipboardText(L"before");
    // Row 1 is the sensor One. With no item highlighted, the first Down highlights the menu's
    // first item, so two Downs choose Copy All and one chooses Copy. Copy All gives a header line
    // and every value row, here rows 2, 4 and 5.
    RightClickRow(app.tree, 1);
    ASSERT_TRUE(WaitForMenu()) << "the context menu";
    Keys({{VK_DOWN, true}, {VK_DOWN, false}, {VK_DOWN, true}, {VK_DOWN, false}, {VK_RETURN, true}, {VK_RETURN, false}});
    EXPECT_EQ(all, WaitForClipboardChange(L"before"));
    EXPECT_EQ(1u, SelectedRow(app.Rows())) << "the right-clicked row is selected";

    // Its "Copy" copies the row under the mouse.
    SetClipboardText(L"before");
    RightClickRow(app.tree, 2);
    ASSERT_TRUE(WaitForMenu());
    Keys({{VK_DOWN, true}, {VK_DOWN, false}, {VK_RETURN, true}, {VK_RETURN, false}});
    EXPECT_EQ(ExpectedLine(rows, 2), WaitForClipboardChange(L"before"));
    EXPECT_EQ(2u, SelectedRow(app.Rows()));

    // The menu key opens the same menu at the selected row.
    SetClipboardText(L"before");
    // The menu key and Shift+F10 act on the selected row, which is still row 2 from the right
    // click before.
    Keys({{VK_APPS, true}, {VK_APPS, false}});
    ASSERT_TRUE(WaitForMenu()) << "the menu key";
    Keys({{VK_DOWN, true}, {VK_DOWN, false}, {VK_RETURN, true}, {VK_RETURN, false}});
    EXPECT_EQ(ExpectedLine(rows, 2), WaitForClipboardChange(L"before"));

    // So does Shift+F10.
    SetClipboardText(L"before");
    Keys({{VK_SHIFT, true}, {VK_F10, true}, {VK_F10, false}, {VK_SHIFT, false}});
    ASSERT_TRUE(WaitForMenu()) << "Shift+F10";
    Keys({{VK_DOWN, true}, {VK_DOWN, false}, {VK_DOWN, true}, {VK_DOWN, false}, {VK_RETURN, true}, {VK_RETURN, false}});
    EXPECT_EQ(all, WaitForClipboardChange(L"before"));

    // The root: the whole tree.
    SetClipboardText(L"before");
    ASSERT_TRUE(SelectAt(app.tree, 0, rows.size()));
    Keys({{VK_CONTROL, true}, {'C', true}, {'C', false}, {VK_CONTROL, false}});
    EXPECT_EQ(all, WaitForClipboardChange(L"before"));

    // Another program holds the clipboard: nothing is copied, nothing is shown, and the
    // window keeps answering.
    SetClipboardText(L"held");
    // The test holds the clipboard open itself, so the program's copy cannot open it. WM_NULL with
    // a five-second timeout checks that its window still answers. Once released, the clipboard
    // must still hold "held".
    ASSERT_TRUE(OpenClipboard(nullptr));
    Keys({{VK_CONTROL, true}, {'C', true}, {'C', false}, {VK_CONTROL, false}});
    Sleep(1500);
    DWORD_PTR answer = 0;
    EXPECT_TRUE(SendMessageTimeoutW(app.window, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &answer));
    CloseClipboard();
    Sleep(500);
    EXPECT_EQ(L"held", ClipboardText());
    // Only the main window answers a dialog-class search, so no message box came.
    EXPECT_EQ(app.window, app.program.WaitForWindow(L"#32770", 100)) << "no message box";
    EXPECT_EQ(rows.size(), app.Rows().size()) << "the tree is as it was";

    PostMessageW(app.window, WM_COMMAND, 1000, 0);
    EXPECT_EQ(0, app.program.WaitForExit());
}

// ---------------------------------------------------------------------------------------
// A sensor's own window

namespace {

// Search state for EnumWindows: the process and the exact title to match. `found` stays null until
// a window matches.
struct WindowByTitle {
    DWORD process;
    std::wstring title;
    HWND found;
};

// A properties window is told by control 1100, its property tree. A visible window of the process
// with that control and exactly that title matches, and FALSE ends the enumeration there.
BOOL CALLBACK FindTitled(HWND window, LPARAM parameter)
{
    WindowByTitle* search = (WindowByTitle*)parameter;
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    wchar_t title[256] = L"";
    GetWindowTextW(window, title, 256);
    if (process != search->process || !IsWindowVisible(window) || !GetDlgItem(window, 1100) || search->title != title)
        return TRUE;
    search->found = window;
    return FALSE;
}

HWND WaitForProperties(Running& app, const std::wstring& title, DWORD timeout = 20000)
{
    // Looks every 50 ms until `timeout` ends; 20000 by default.
    const ULONGLONG start = GetTickCount64();
    do {
        WindowByTitle search = {app.program.ProcessId(), title, nullptr};
        EnumWindows(FindTitled, (LPARAM)&search);
        if (search.found) return search.found;
        Sleep(50);
    } while (GetTickCount64() - start < timeout);
    return nullptr;
}

BOOL CALLBACK CountProperties(HWND window, LPARAM parameter)
{
    // Counts every visible window of the process that has a property tree, whatever its title.
    std::pair<DWORD, int>* count = (std::pair<DWORD, int>*)parameter;
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == count->first && IsWindowVisible(window) && GetDlgItem(window, 1100)) count->second++;
    return TRUE;
}

int PropertiesWindows(Running& app)
{
    std::pair<DWORD, int> count(app.program.ProcessId(), 0);
    EnumWindows(CountProperties, (LPARAM)&count);
    return count.second;
}

std::vector<std::wstring> PropertyRows(HWND window)
{
    // The property tree's rows as "Name\tValue" texts, without level marks.
    std::vector<TreeRowInfo> rows;
    harness::ReadTree(GetDlgItem(window, 1100), rows);
    std::vector<std::wstring> texts;
    for (const TreeRowInfo& row : rows) texts.push_back(row.text);
    return texts;
}

bool HasRow(const std::vector<std::wstring>& rows, const std::wstring& row)
{
    return std::find(rows.begin(), rows.end(), row) != rows.end();
}

// The value of the row named `name`, or "<no row>".
std::wstring RowValue(const std::vector<std::wstring>& rows, const std::wstring& name)
{
    // Matches the name and a tab at the start of a row, so "MODEL" does not match "MODEL
    // NUMBER\t". The first matching row wins.
    for (const std::wstring& row : rows)
        if (row.compare(0, name.size() + 1, name + L"\t") == 0) return row.substr(name.size() + 1);
    return L"<no row>";
}

// Waits until the window shows `row` (a "Name<TAB>Value" text).
bool WaitForRow(HWND window, const std::wstring& row, DWORD timeout = 20000)
{
    // Reads the rows again every 100 ms until the exact text shows or `timeout` ends.
    const ULONGLONG start = GetTickCount64();
    do {
        if (HasRow(PropertyRows(window), row)) return true;
        Sleep(100);
    } while (GetTickCount64() - start < timeout);
    return false;
}

std::wstring AnswerLine(HWND window)
{
    wchar_t text[512] = L"";
    GetWindowTextW(GetDlgItem(window, 1104), text, 512);
    return text;
}

// Types an interval and presses Set; answers the line the window then shows.
std::wstring AskInterval(HWND window, const wchar_t* typed)
{
    // The answer line is set to "-" first, so a different line proves the program answered this
    // press. Set is posted as a BN_CLICKED command from control 1103, then the line is read for up
    // to 20 s. A line still "-" means no answer came.
    HWND answer = GetDlgItem(window, 1104);
    DWORD_PTR result = 0;
    SendMessageTimeoutW(answer, WM_SETTEXT, 0, (LPARAM)L"-", SMTO_NORMAL, 10000, &result);
    SendMessageTimeoutW(GetDlgItem(window, 1102), WM_SETTEXT, 0, (LPARAM)typed, SMTO_NORMAL, 10000, &result);
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(1103, BN_CLICKED), (LPARAM)GetDlgItem(window, 1103));
    const ULONGLONG start = GetTickCount64();
    std::wstring line;
    do {
        line = AnswerLine(window);
        if (line != L"-") break;
        Sleep(50);
    } while (GetTickCount64() - start < 20000);
    return line;
}

// The value of the main tree's row `position` as a number, and when it was read.
bool CounterAt(Running& app, size_t position, double& value, ULONGLONG& when)
{
    // Reads the number after the row's tab with _wtof. A tree shorter than `position`, or a row
    // without a tab, gives false.
    std::vector<TreeRowInfo> rows;
    if (!harness::ReadTree(app.tree, rows) || rows.size() <= position) return false;
    size_t tab = rows[position].text.find(L'\t');
    if (tab == std::wstring::npos) return false;
    value = _wtof(rows[position].text.c_str() + tab + 1);
    when = GetTickCount64();
    return true;
}

// Reports a second of the sensor whose counter is at `position`, measured over a few
// seconds of the tree's own refreshes.
double ReportsPerSecond(Running& app, size_t position)
{
    // Two readings four seconds apart: a counter that rose from 100 to 120 over 4000 ms gives 5
    // reports a second. The tree refreshes about once a second, so each reading is as fresh as the
    // last rebuild. The answer is -1 on a failed read.
    double first = 0, last = 0;
    ULONGLONG start = 0, end = 0;
    if (!CounterAt(app, position, first, start)) return -1;
    Sleep(4000);
    if (!CounterAt(app, position, last, end) || end <= start) return -1;
    return (last - first) * 1000.0 / (double)(end - start);
}

// Alpha reports every 200 ms, states a minimum interval of 20 ms and has a property of its own
// key. Beta changes its state 20000, gains a model 21000 and leaves 26000 into the scenario, which
// the long timeouts of the tests cover.
const char* const DetailsWorld =
    "sensor {6C000031-1111-2222-3333-444444444444}\nname \"Alpha\"\n"
    "category SENSOR_CATEGORY_MOTION\ntype SENSOR_TYPE_ACCELEROMETER_3D\ninterval 200\n"
    "property SENSOR_PROPERTY_MANUFACTURER lpwstr \"Maker A\"\n"
    "property SENSOR_PROPERTY_MIN_REPORT_INTERVAL ui4 20\n"
    "property SENSOR_PROPERTY_CONNECTION_TYPE ui4 0\n"
    "property {6C0000FF-1111-2222-3333-444444444444},7 i4 -3\n"
    "value SENSOR_DATA_TYPE_CUSTOM_VALUE1 ui4 counter 0 1\n"
    "sensor {6C000032-1111-2222-3333-444444444444}\nname \"Beta\"\n"
    "category SENSOR_CATEGORY_ENVIRONMENTAL\ntype SENSOR_TYPE_ENVIRONMENTAL_TEMPERATURE\n"
    "value SENSOR_DATA_TYPE_TEMPERATURE_CELSIUS r8 const 21.5\n"
    "at 20000 state {6C000032-1111-2222-3333-444444444444} initializing\n"
    "at 21000 property {6C000032-1111-2222-3333-444444444444} SENSOR_PROPERTY_MODEL \"Model Z\"\n"
    "at 26000 leave {6C000032-1111-2222-3333-444444444444}\n";

}  // namespace

TEST(SensorProperties, EveryRowOfASensorAndItsReportInterval)
{
    // Alpha's accuracy is given per data field; its resolution for more fields than are shown.
    std::string world = DetailsWorld, resolution = "property SENSOR_PROPERTY_RESOLUTION values ";
    // Eighteen resolution entries, CUSTOM VALUE1=1 to CUSTOM VALUE18=18, joined by ';'. The window
    // shows sixteen and sums up the rest as "and 2 more".
    for (int i = 1; i <= 18; i++)
        resolution += (i > 1 ? ";" : "") + std::string("SENSOR_DATA_TYPE_CUSTOM_VALUE") + std::to_string(i) + "=" +
                      std::to_string(i);
    world.insert(world.find("property SENSOR_PROPERTY_MANUFACTURER"),
                 "property SENSOR_PROPERTY_ACCURACY values SENSOR_DATA_TYPE_ACCELERATION_X_G=0.01;"
                 "SENSOR_DATA_TYPE_ANGULAR_VELOCITY_X_DEGREES_PER_SECOND=0.5;SENSOR_DATA_TYPE_CUSTOM_VALUE1=2\n" +
                     resolution + "\n");
    UseScenario(world.c_str());
    Running app;
    ASSERT_TRUE(app.Start());
    std::vector<TreeRowInfo> rows = app.Rows();
    ASSERT_EQ(5u, rows.size()) << "root, Alpha and its value, Beta and its value";

    // Alt+Enter on a value row opens its sensor's window, titled with the sensor's name.
    SetForegroundWindow(app.window);
    ASSERT_TRUE(SelectAt(app.tree, 2, rows.size()));
    Keys({{VK_MENU, true}, {VK_RETURN, true}, {VK_RETURN, false}, {VK_MENU, false}});
    HWND alpha = WaitForProperties(app, L"Alpha");
    ASSERT_TRUE(alpha) << "the properties window of Alpha";
    ASSERT_TRUE(WaitForRow(alpha, L"MANUFACTURER\tMaker A")) << ::testing::PrintToString(PropertyRows(alpha));
    std::vector<std::wstring> shown = PropertyRows(alpha);
    ASSERT_GE(shown.size(), 4u);
    EXPECT_EQ(L"State\tReady", shown[0]);
    EXPECT_EQ(L"ID\t{6C000031-1111-2222-3333-444444444444}", shown[1]);
    EXPECT_EQ(L"Type\tACCELEROMETER 3D", shown[2]);
    EXPECT_EQ(L"Category\tMOTION", shown[3]);
    // Model and serial number are not in the scenario. The connection type 0 is shown with its
    // name and its number.
    for (const wchar_t* row : {L"MODEL\tScenario sensor", L"SERIAL NUMBER\tSIM-0001", L"MIN REPORT INTERVAL\t20 ms",
                               L"CURRENT REPORT INTERVAL\t200 ms", L"CONNECTION TYPE\tIntegrated (0)",
                               L"{6C0000FF-1111-2222-3333-444444444444}.7\t-3",
                               L"ACCURACY\tACCELERATION X G: 0.010000 g; ANGULAR VELOCITY X DEGREES PER SECOND: "
                               L"0.500000 \x00B0/s; CUSTOM VALUE1: 2.000000"})
        EXPECT_TRUE(HasRow(shown, row)) << "missing " << row;
    std::wstring fields = RowValue(shown, L"RESOLUTION");
    EXPECT_EQ(0u, fields.find(L"CUSTOM VALUE1: 1.000000; CUSTOM VALUE2: 2.000000; ")) << fields;
    EXPECT_NE(std::wstring::npos, fields.find(L"; CUSTOM VALUE16: 16.000000; and 2 more")) << fields;
    EXPECT_EQ(std::wstring::npos, fields.find(L"VALUE17")) << fields;
    // Said once: the sensor's own ID, type, state and name properties repeat the rows above
    // and the title.
    for (const std::wstring& row : shown)
        for (const wchar_t* again : {L"PERSISTENT UNIQUE ID\t", L"TYPE\t", L"STATE\t", L"FRIENDLY NAME\t"})
            EXPECT_NE(0u, row.find(again)) << "repeated: " << row;
    // The box starts with the interval the sensor reports at.
    wchar_t box[64] = L"";
    DWORD_PTR copiedLength = 0;
    SendMessageTimeoutW(GetDlgItem(alpha, 1102), WM_GETTEXT, 64, (LPARAM)box, SMTO_NORMAL, 10000, &copiedLength);
    EXPECT_STREQ(L"200", box);

    // Input that is not an interval is refused before anything is sent.
    const struct {
        const wchar_t* typed;
        const wchar_t* says;
    } refused[] = {
        {L"", L"Type the report interval"},       {L"fast", L"whole number"}, {L"-5", L"whole number"},
        {L"12.5", L"whole number"},               {L"4294967296", L"at most 4294967295"},
        {L"99999999999999999999", L"at most"},
    };
    // Each refusal must name its reason in the answer line, and the current interval must still
    // read 200 ms afterwards, so none reached the sensor.
    for (const auto& input : refused) {
        std::wstring line = AskInterval(alpha, input.typed);
        EXPECT_NE(std::wstring::npos, line.find(input.says)) << input.typed << ": "
                                                             << line;
    }
    EXPECT_TRUE(HasRow(PropertyRows(alpha), L"CURRENT REPORT INTERVAL\t200 ms")) << "nothing was sent";

    // Below the sensor's minimum: the sensor's own answer for the key.
    std::wstring line = AskInterval(alpha, L"5");
    EXPECT_NE(std::wstring::npos, line.find(L"refused 5 ms")) << line;
    EXPECT_NE(std::wstring::npos, line.find(L"0x80070057")) << "the sensor's error: " << line;
    EXPECT_TRUE(HasRow(PropertyRows(alpha), L"CURRENT REPORT INTERVAL\t200 ms"));

    // A faster interval it accepts: the window shows the new value, and the sensor really
    // reports more often.
    double before = ReportsPerSecond(app, 2);
    ASSERT_GT(before, 0) << "the counter moves";
    line = AskInterval(alpha, L" 20 ");
    EXPECT_EQ(L"The sensor now reports every 20 ms.", line);
    EXPECT_TRUE(WaitForRow(alpha, L"CURRENT REPORT INTERVAL\t20 ms"));
    double after = ReportsPerSecond(app, 2);
    EXPECT_GT(after, 2 * before) << "reports a second before " << before << ", after " << after;
    // A text longer than the box takes when typed is read whole: leading zeros and all.
    line = AskInterval(alpha, (std::wstring(37, L'0') + L"250").c_str());
    EXPECT_EQ(L"The sensor now reports every 250 ms.", line);

    // Ctrl+C in the window copies the selected row as "Property<TAB>Value".
    HWND tree = GetDlgItem(alpha, 1100);
    SetForegroundWindow(alpha);
    SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
    SetFocus(tree);
    SetClipboardText(L"before");
    // WM_NEXTDLGCTL with TRUE in lParam moves the dialog's focus to the control given in wParam,
    // the tree, so Ctrl+C reaches it.
    PostMessageW(alpha, WM_NEXTDLGCTL, (WPARAM)tree, TRUE);
    Keys({{VK_CONTROL, true}, {'C', true}, {'C', false}, {VK_CONTROL, false}});
    EXPECT_EQ(L"State\tReady\r\n", WaitForClipboardChange(L"before"));

    // "Copy All" gives the properties as the window shows them: read, and each once.
    ASSERT_TRUE(WaitForRow(alpha, L"CURRENT REPORT INTERVAL\t250 ms"));
    std::wstring properties;
    // The expected copy is every row before the Reports section, each ended by CRLF. The measured
    // rows after it change too often to compare.
    for (const std::wstring& row : PropertyRows(alpha)) {
        if (row == L"Reports\t") break;
        properties += row + L"\r\n";
    }
    SetClipboardText(L"before");
    RightClickRow(tree, 2);
    ASSERT_TRUE(WaitForMenu());
    Keys({{VK_DOWN, true}, {VK_DOWN, false}, {VK_DOWN, true}, {VK_DOWN, false}, {VK_RETURN, true}, {VK_RETURN, false}});
    std::wstring copied = WaitForClipboardChange(L"before");
    // Three UTF-8 bytes per UTF-16 unit always suffice, so the buffer never cuts the text; the
    // size that WideCharToMultiByte answers trims it.
    std::string utf8(copied.size() * 3 + 1, '\0');
    utf8.resize((size_t)WideCharToMultiByte(CP_UTF8, 0, copied.c_str(), (int)copied.size(), &utf8[0],
                                            (int)utf8.size(), nullptr, nullptr));
    RecordProperty("copied_all", utf8);  // in the run's XML report, for whoever reads it
    EXPECT_EQ(properties, copied.substr(0, copied.find(L"Reports\t\r\n"))) << "Copy All";
    for (const wchar_t* line : {L"\r\nID\t{6C000031-1111-2222-3333-444444444444}\r\n", L"\r\nType\tACCELEROMETER 3D\r\n",
                                L"\r\nCONNECTION TYPE\tIntegrated (0)\r\n", L"\r\nMIN REPORT INTERVAL\t20 ms\r\n",
                                L"\r\nCURRENT REPORT INTERVAL\t250 ms\r\n"})
        EXPECT_NE(std::wstring::npos, copied.find(line))
            << "missing " << ::testing::PrintToString(std::wstring(line)) << " in " << ::testing::PrintToString(copied);
    // find equals rfind when a text occurs at most once, and both are npos when it is absent, so
    // each of these must not appear twice.
    for (const wchar_t* again : {L"{6C000031-1111-2222-3333-444444444444}", L"\tAlpha\r\n", L"\tReady"})
        EXPECT_EQ(copied.find(again), copied.rfind(again)) << "once: " << ::testing::PrintToString(std::wstring(again));

    PostMessageW(app.window, WM_COMMAND, 1000, 0);
    EXPECT_EQ(0, app.program.WaitForExit());
}

TEST(SensorProperties, OneWindowASensorLiveUntilItLeaves)
{
    UseScenario(DetailsWorld);
    Running app;
    ASSERT_TRUE(app.Start());
    std::vector<TreeRowInfo> rows = app.Rows();
    ASSERT_EQ(5u, rows.size());
    SetForegroundWindow(app.window);

    // "Properties" in the context menu of a sensor row.
    RightClickRow(app.tree, 3);
    ASSERT_TRUE(WaitForMenu());
    // One Up from no highlighted item picks the menu's last item, Properties.
    Keys({{VK_UP, true}, {VK_UP, false}, {VK_RETURN, true}, {VK_RETURN, false}});
    HWND beta = WaitForProperties(app, L"Beta");
    ASSERT_TRUE(beta) << "the properties window of Beta";
    ASSERT_TRUE(WaitForRow(beta, L"Type\tENVIRONMENTAL TEMPERATURE"));
    bool sawReady = HasRow(PropertyRows(beta), L"State\tReady");

    // A second sensor, a second window; asking again brings the first back, no third.
    SetForegroundWindow(app.window);
    ASSERT_TRUE(SelectAt(app.tree, 1, rows.size()));
    Keys({{VK_MENU, true}, {VK_RETURN, true}, {VK_RETURN, false}, {VK_MENU, false}});
    HWND alpha = WaitForProperties(app, L"Alpha");
    ASSERT_TRUE(alpha);
    EXPECT_NE(alpha, beta);
    SetForegroundWindow(app.window);
    ASSERT_TRUE(SelectAt(app.tree, 4, rows.size()));
    Keys({{VK_MENU, true}, {VK_RETURN, true}, {VK_RETURN, false}, {VK_MENU, false}});
    // A third request, for Beta again, must bring its window forward and open no other: after 1.5
    // s exactly two windows with a property tree are counted.
    Sleep(1500);
    EXPECT_EQ(2, PropertiesWindows(app)) << "one window a sensor";
    EXPECT_EQ(beta, WaitForProperties(app, L"Beta", 1000));

    // The scenario's state and property changes show while the window is open.
    EXPECT_TRUE(WaitForRow(beta, L"State\tInitializing", 40000)) << "the state, live";
    EXPECT_TRUE(sawReady) << "the window opened before the change (a machine this slow shows only the end)";
    EXPECT_TRUE(WaitForRow(beta, L"MODEL\tModel Z", 20000)) << "a property, live";

    // The sensor leaves: the window says so and keeps its rows.
    HWND gone = WaitForProperties(app, L"Beta (Not connected)", 40000);
    ASSERT_EQ(beta, gone) << "marked, not closed";
    EXPECT_TRUE(HasRow(PropertyRows(beta), L"MODEL\tModel Z")) << "the last rows stay";
    EXPECT_EQ(L"Not connected", AnswerLine(beta));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(beta, 1103))) << "nothing to set";

    PostMessageW(app.window, WM_COMMAND, 1000, 0);
    EXPECT_EQ(0, app.program.WaitForExit()) << "the program ends with its sensors' windows open";
}

TEST(SensorProperties, AFailingSensorAndTheWindowsPlacement)
{
    UseScenario("sensor {6C000041-1111-2222-3333-444444444444}\nname \"Mute\"\nfault properties\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE1 i4 const 1\n");
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyW(HKEY_CURRENT_USER, PlacementKey, &key));
    // The stored place of properties windows is removed, so the first window opens at its default
    // and the value read later is the one this window wrote.
    RegDeleteValueW(key, L"Properties");
    RegCloseKey(key);
    Running app;
    ASSERT_TRUE(app.Start());
    std::vector<TreeRowInfo> rows = app.Rows();
    ASSERT_EQ(3u, rows.size());
    SetForegroundWindow(app.window);
    ASSERT_TRUE(SelectAt(app.tree, 1, rows.size()));
    Keys({{VK_MENU, true}, {VK_RETURN, true}, {VK_RETURN, false}, {VK_MENU, false}});
    HWND mute = WaitForProperties(app, L"Mute");
    ASSERT_TRUE(mute);

    // The sensor cannot give its properties: one row says why, after what it could give.
    ASSERT_TRUE(WaitForRow(mute, L"State\tReady"));
    std::vector<std::wstring> shown = PropertyRows(mute);
    ASSERT_GT(shown.size(), 5u) << ::testing::PrintToString(shown);
    // Rows 0 to 3 are state, ID, type and category. Row 4 is the single error row for the
    // properties, and row 5 opens the measured section.
    EXPECT_EQ(L"Reports\t", shown[5]) << "then the measured section";
    EXPECT_EQ(L"Category\t{00000000-0000-0000-0000-000000000000}", shown[3]) << "a sensor without a category";
    EXPECT_EQ(0u, shown[4].find(L"Properties\t")) << "the error row";
    EXPECT_NE(std::wstring::npos, shown[4].find(L"0x80004005")) << "with the code";

    // It resizes: the tree follows the window, the interval controls keep to its bottom.
    HWND tree = GetDlgItem(mute, 1100), set = GetDlgItem(mute, 1103);
    RECT window, treeBefore, setBefore, treeAfter, setAfter;
    GetWindowRect(mute, &window);
    GetWindowRect(tree, &treeBefore);
    GetWindowRect(set, &setBefore);
    SetWindowPos(mute, nullptr, 60, 70, (window.right - window.left) + 100, (window.bottom - window.top) + 80,
                 SWP_NOZORDER);
    GetWindowRect(tree, &treeAfter);
    GetWindowRect(set, &setAfter);
    EXPECT_EQ((treeBefore.right - treeBefore.left) + 100, treeAfter.right - treeAfter.left);
    EXPECT_EQ((treeBefore.bottom - treeBefore.top) + 80, treeAfter.bottom - treeAfter.top);
    // Set's distance from the window's top must grow by the 80 pixels the height grew; the new top
    // is 70, where SetWindowPos put it.
    EXPECT_EQ(setBefore.bottom - window.top + 80, setAfter.bottom - 70) << "Set stays at the bottom";
    // The screen point three pixels in from the new bottom-right corner: 60 plus the new width
    // across, 70 plus the new height down.
    EXPECT_EQ(HTBOTTOMRIGHT, SendMessageW(mute, WM_NCHITTEST, 0,
                                          MAKELPARAM(60 + (window.right - window.left) + 100 - 3,
                                                     70 + (window.bottom - window.top) + 80 - 3)))
        << "the size grip's corner";

    // Its context menu copies the rows as "Property<TAB>Value" lines: all of them, or the
    // one right-clicked. The measured rows change every second: the copy is what the rows
    // were just before it or just after.
    auto allRows = [&]() {
        std::wstring all;
        for (const std::wstring& row : PropertyRows(mute)) all += row + L"\r\n";
        return all;
    };
    SetForegroundWindow(mute);
    SetClipboardText(L"before");
    const std::wstring allBefore = allRows();
    RightClickRow(tree, 2);
    ASSERT_TRUE(WaitForMenu()) << "the window's context menu";
    Keys({{VK_DOWN, true}, {VK_DOWN, false}, {VK_DOWN, true}, {VK_DOWN, false}, {VK_RETURN, true}, {VK_RETURN, false}});
    const std::wstring copiedAll = WaitForClipboardChange(L"before");
    const std::wstring allAfter = allRows();
    // The measured rows change about once a second, so the copy is accepted when it equals the
    // rows read just before or just after the menu.
    EXPECT_TRUE(copiedAll == allBefore || copiedAll == allAfter)
        << "Copy All: " << ::testing::PrintToString(copiedAll) << " rows before " << ::testing::PrintToString(allBefore);
    SetClipboardText(L"before");
    RightClickRow(tree, 1);
    ASSERT_TRUE(WaitForMenu());
    Keys({{VK_DOWN, true}, {VK_DOWN, false}, {VK_RETURN, true}, {VK_RETURN, false}});
    EXPECT_EQ(shown[1] + L"\r\n", WaitForClipboardChange(L"before")) << "Copy: the row under the mouse";

    // Closed, it keeps its place for the next properties window.
    RECT placed = Normal(mute);
    // IDCANCEL is the command Escape gives a dialog. The window must be gone within about five
    // seconds and have written its place under Properties.
    PostMessageW(mute, WM_COMMAND, IDCANCEL, 0);
    for (int i = 0; i < 100 && IsWindow(mute); i++) Sleep(50);
    EXPECT_FALSE(IsWindow(mute)) << "Escape closes it";
    wchar_t stored[130] = L"";
    DWORD size = sizeof(stored) - 2;
    EXPECT_EQ(ERROR_SUCCESS,
              RegGetValueW(HKEY_CURRENT_USER, PlacementKey, L"Properties", RRF_RT_REG_SZ, nullptr, stored, &size));
    SetForegroundWindow(app.window);
    ASSERT_TRUE(SelectAt(app.tree, 2, rows.size()));
    Keys({{VK_MENU, true}, {VK_RETURN, true}, {VK_RETURN, false}, {VK_MENU, false}});
    HWND again = WaitForProperties(app, L"Mute");
    ASSERT_TRUE(again) << "opens again from a value row";
    // Reopened from a value row of the same sensor, it must come back with the same left, top and
    // size.
    RECT reopened = Normal(again);
    EXPECT_EQ(placed.left, reopened.left);
    EXPECT_EQ(placed.top, reopened.top);
    EXPECT_EQ(placed.right - placed.left, reopened.right - reopened.left);
    EXPECT_EQ(placed.bottom - placed.top, reopened.bottom - reopened.top);

    PostMessageW(app.window, WM_COMMAND, 1000, 0);
    EXPECT_EQ(0, app.program.WaitForExit());
}

namespace {

// Collects windows for VisibleWindowsOf: the process to match and its visible top-level windows in
// enumeration order.
struct ProcessWindows {
    DWORD process;
    std::vector<HWND> windows;
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM context)
{
    ProcessWindows* collected = (ProcessWindows*)context;
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    // Answers TRUE in every case, so the enumeration runs through the whole window list.
    if (process == collected->process && IsWindowVisible(window)) collected->windows.push_back(window);
    return TRUE;
}

// The visible top-level windows of a process, from one snapshot of the window list (a walk
// along the z-order could go round in circles while the program reorders its windows).
std::vector<HWND> VisibleWindowsOf(DWORD process)
{
    ProcessWindows collected = {process, {}};
    EnumWindows(CollectWindow, (LPARAM)&collected);
    return collected.windows;
}

// A visible top-level window of a process with this title, within the tries.
HWND WaitForTitle(DWORD process, const std::wstring& title, int tries)
{
    // Tries 50 ms apart: 200 tries are about ten seconds. Only an exactly equal title matches.
    for (int i = 0; i < tries; i++, Sleep(50)) {
        for (HWND window : VisibleWindowsOf(process)) {
            wchar_t text[256] = L"";
            GetWindowTextW(window, text, 256);
            if (title == text) return window;
        }
    }
    return nullptr;
}

// The save dialog the program opened, titled as it asks.
HWND WaitForSaveDialog(HWND main)
{
    // The dialog is found by its title among the program's windows, since it runs on another
    // thread of the same process.
    DWORD owner = 0;
    GetWindowThreadProcessId(main, &owner);
    return WaitForTitle(owner, L"Record to File", 200);
}

// Chooses "Record to File..." or "Stop Recording" in the tree's menu (three up from its end).
void ChooseRecordItem(HWND main, HWND tree)
{
    // Opens the menu on row 1, a sensor row. Three Ups from no highlight land on the third item
    // from the end, whose text turns to Stop Recording while a recording runs.
    SetForegroundWindow(main);
    RightClickRow(tree, 1);
    ASSERT_TRUE(WaitForMenu());
    Keys({{VK_UP, true}, {VK_UP, false}, {VK_UP, true}, {VK_UP, false}, {VK_UP, true}, {VK_UP, false},
          {VK_RETURN, true}, {VK_RETURN, false}});
}

// Stops at the first child whose class is Edit, compared without case, and writes it through
// `found`.
BOOL CALLBACK FindEdit(HWND child, LPARAM found)
{
    wchar_t kind[16] = L"";
    GetClassNameW(child, kind, 16);
    if (_wcsicmp(kind, L"Edit") != 0) return TRUE;
    *(HWND*)found = child;
    return FALSE;
}

// Types `path` as the file name of the save dialog and presses Save; answers the name the
// dialog first offered.
std::wstring SaveAs(HWND dialog, const std::wstring& path)
{
    // The edit box inside the file name combo box, else the older dialog's edit box.
    HWND name = nullptr;
    if (HWND combo = GetDlgItem(dialog, 0x47c)) EnumChildWindows(combo, FindEdit, (LPARAM)&name);
    if (!name) name = GetDlgItem(dialog, 0x480);
    if (!name) {
        std::wstring children = L"<no file name box>";
        for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            wchar_t kind[64] = L"";
            GetClassNameW(child, kind, 64);
            children += L" " + std::to_wstring(GetDlgCtrlID(child)) + L":" + kind;
        }
        return children;
    }
    // When no name box is found, the answer is instead the list of the dialog's child ids and
    // classes, which the caller's checks then print. Posting IDOK presses Save without waiting on
    // the dialog.
    wchar_t offered[MAX_PATH] = L"";
    DWORD_PTR answer = 0;
    // SMTO_ABORTIFHUNG keeps a dialog that stopped answering from holding the test. The text read
    // first is the name the program proposed.
    SendMessageTimeoutW(name, WM_GETTEXT, MAX_PATH, (LPARAM)offered, SMTO_ABORTIFHUNG, 10000, &answer);
    SendMessageTimeoutW(name, WM_SETTEXT, 0, (LPARAM)path.c_str(), SMTO_ABORTIFHUNG, 10000, &answer);
    PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    return offered;
}

std::wstring StatusText(HWND main)
{
    // Empty unless control 1007 exists and is visible: the status beside Exit shows only while a
    // recording runs.
    HWND status = GetDlgItem(main, 1007);
    wchar_t text[128] = L"";
    if (status && IsWindowVisible(status)) GetWindowTextW(status, text, 128);
    return text;
}

// The same per-user key as PlacementKey, where the program also keeps the folder last recorded to.
const wchar_t* const RecordingKey = L"Software\\Halvik\\Orvane";

}  // namespace

TEST(Recording, EveryReportOfEverySensorIntoAFileASpreadsheetReads)
{
    // The first sensor reports every 10 ms. The late one is absent until 4 s in and carries a text
    // holding a comma. Both names go to the check script below.
    UseScenario("sensor {6C000041-1111-2222-3333-444444444444}\nname \"Counter, fast\"\ninterval 10\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE1 ui4 counter 0 1\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE2 r8 const 0.1\n"
                "sensor {6C000042-1111-2222-3333-444444444444} absent\nname \"Late\"\ninterval 100\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE1 lpwstr const \"x,y\"\n"
                "at 4000 enter {6C000042-1111-2222-3333-444444444444}\n");
    // The remembered folder is deleted, so the folder stored afterwards is the one chosen in this
    // test.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, RecordingKey, L"Recording Folder");
    std::wstring folder = harness::ScratchDir(L"recording");
    std::wstring file = folder + L"rows.csv";
    Running app;
    ASSERT_TRUE(app.Start());
    EXPECT_EQ(L"", StatusText(app.window)) << "nothing shows before a recording";

    ChooseRecordItem(app.window, app.tree);
    HWND dialog = WaitForSaveDialog(app.window);
    ASSERT_TRUE(dialog) << "the save dialog";
    // In a thread (and so an apartment) of its own, modal to the main window.
    EXPECT_NE(GetWindowThreadProcessId(app.window, nullptr), GetWindowThreadProcessId(dialog, nullptr));
    EXPECT_FALSE(IsWindowEnabled(app.window)) << "the main window waits for it";
    EXPECT_EQ(app.window, GetWindow(dialog, GW_OWNER));
    std::wstring offered = SaveAs(dialog, file);
    EXPECT_EQ(0u, offered.find(L"Orvane ")) << "offered: " << offered;
    // Seven characters of prefix, a 19-character date and time and ".csv" make 30.
    EXPECT_EQ(30u, offered.size()) << "\"Orvane yyyy-mm-dd hh-mm-ss.csv\": " << offered;
    EXPECT_EQ(L".csv", offered.substr(offered.size() - 4));
    for (int i = 0; i < 400 && !IsWindowEnabled(app.window); i++) Sleep(50);
    EXPECT_TRUE(IsWindowEnabled(app.window)) << "and takes input again once it closed";

    // It records, and says so beside Exit; the late sensor arrives meanwhile.
    std::wstring status;
    // Waits up to 10 s for the status to count rows. "Recording: " is 11 characters, so the number
    // is read from offset 11. After six more seconds of a 10 ms sensor it must exceed 100, with
    // nothing dropped.
    for (int i = 0; i < 100 && status.find(L" rows") == std::wstring::npos; i++, Sleep(100)) status = StatusText(app.window);
    EXPECT_EQ(0u, status.find(L"Recording: ")) << status;
    Sleep(6000);
    status = StatusText(app.window);
    EXPECT_GT(_wtoi(status.c_str() + 11), 100) << status;
    EXPECT_EQ(std::wstring::npos, status.find(L"dropped")) << status;

    ChooseRecordItem(app.window, app.tree);  // now "Stop Recording"
    for (int i = 0; i < 100 && !StatusText(app.window).empty(); i++) Sleep(50);
    EXPECT_EQ(L"", StatusText(app.window)) << "the status goes with the recording";
    // Read twice half a second apart: equal bytes show that the writer stopped along with the
    // status.
    std::string first = harness::ReadFileBytes(file);
    Sleep(500);
    EXPECT_EQ(first, harness::ReadFileBytes(file)) << "nothing is written after the stop";

    // The folder is offered again next time.
    wchar_t remembered[MAX_PATH] = L"";
    DWORD size = sizeof(remembered) - 2;
    EXPECT_EQ(ERROR_SUCCESS, RegGetValueW(HKEY_CURRENT_USER, RecordingKey, L"Recording Folder", RRF_RT_REG_SZ,
                                          nullptr, remembered, &size));
    // `folder` ends in a separator; the stored folder is the same path without it.
    EXPECT_EQ(folder.substr(0, folder.size() - 1), remembered);

    std::wstring report = folder + L"check.txt";
    // The check runs on the Unix side with the paths UnixPath gives. Its output goes to a report
    // file, shown when its exit code is not 0.
    std::string command = "python3 " + harness::UnixPath(harness::SourceDir() + L"tests\\app\\check_recording.py") +
                          " " + harness::UnixPath(file) + " 'Counter, fast' Late > " + harness::UnixPath(report) + " 2>&1";
    int checked = harness::RunUnix(std::wstring(command.begin(), command.end()));
    EXPECT_EQ(0, checked) << harness::ReadFileBytes(report);

    // Closing the program while it records ends the file cleanly.
    std::wstring second = folder + L"closing.csv";
    // A second recording, then Exit while it runs: the program must end with 0 and leave a file
    // ending in a whole line.
    ChooseRecordItem(app.window, app.tree);
    dialog = WaitForSaveDialog(app.window);
    ASSERT_TRUE(dialog);
    SaveAs(dialog, second);
    for (int i = 0; i < 100 && StatusText(app.window).empty(); i++) Sleep(50);
    Sleep(1500);
    PostMessageW(app.window, WM_COMMAND, 1000, 0);
    EXPECT_EQ(0, app.program.WaitForExit());
    std::string bytes = harness::ReadFileBytes(second);
    EXPECT_GT(bytes.size(), 200u);
    EXPECT_EQ("\r\n", bytes.substr(bytes.size() - 2)) << "the last line is whole";
}

TEST(Recording, ValuesOfEveryTypeReadBackExactly)
{
    // Values at the ends of the integer types, doubles that need many digits, a non-number and
    // huge exponents, currency, decimals, times, booleans and a text with a comma and an accented
    // letter. The script reads them back from the file.
    UseScenario("sensor {6C000051-1111-2222-3333-444444444444}\nname \"Types\"\ninterval 50\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE1 i1 const -128\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE2 ui1 const 255\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE3 i2 const -32768\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE4 ui2 const 65535\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE5 i4 const -2147483648\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE6 ui4 const 4294967295\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE7 i8 const -9223372036854775808\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE8 ui8 const 18446744073709551615\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE9 r8 const 0.30000000000000004\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE10 r8 const -1e-300\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE11 r8 const NaN\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE12 r8 const 1e999\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE13 r8 const -1e999\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE14 r4 const 0.1\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE15 cy const 922337203685477.5807\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE16 cy const -0.0005\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE17 decimal const -79228162514264337593543950335\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE18 decimal const 0.0000000000000000000000000001\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE19 filetime const 134414633261230000\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE20 date const 46204.43767650463\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE21 bool const 1\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE22 bool const 0\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE23 lpwstr const \"a, b caf\xC3\xA9\"\n");
    std::wstring folder = harness::ScratchDir(L"recording-types");
    std::wstring file = folder + L"types.csv";
    Running app;
    ASSERT_TRUE(app.Start());
    ChooseRecordItem(app.window, app.tree);
    HWND dialog = WaitForSaveDialog(app.window);
    ASSERT_TRUE(dialog) << "the save dialog";
    SaveAs(dialog, file);
    // A few reports of all 23 values.
    std::wstring status;
    // Waits up to a minute for the status to reach 100 rows.
    for (int i = 0; i < 600 && _wtoi(status.c_str() + 11) < 100; i++, Sleep(100)) status = StatusText(app.window);
    EXPECT_GE(_wtoi(status.c_str() + 11), 100) << status;
    ChooseRecordItem(app.window, app.tree);  // "Stop Recording"
    for (int i = 0; i < 100 && !StatusText(app.window).empty(); i++) Sleep(50);
    EXPECT_EQ(L"", StatusText(app.window));

    std::wstring report = folder + L"check.txt";
    std::string command = "python3 " +
                          harness::UnixPath(harness::SourceDir() + L"tests\\app\\check_recording_types.py") + " " +
                          harness::UnixPath(file) + " Types > " + harness::UnixPath(report) + " 2>&1";
    EXPECT_EQ(0, harness::RunUnix(std::wstring(command.begin(), command.end()))) << harness::ReadFileBytes(report);
    PostMessageW(app.window, WM_COMMAND, 1000, 0);
    EXPECT_EQ(0, app.program.WaitForExit());
}

// One recorder and one formatter serve the viewer and the console recorder: the same
// scenario recorded by both gives rows of the same shapes, as many for each report.
TEST(Recording, TheConsoleRecorderWritesTheViewersRows)
{
    // One fast sensor with values of many kinds, among them a counter, a sine, the current time
    // and an array, and a slower light sensor. The viewer's recording runs around the console
    // recorder's three seconds, so both cover the same reports.
    UseScenario("sensor {6C000052-1111-2222-3333-444444444444}\nname \"Mixed, fast\"\ninterval 20\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE1 ui4 counter 0 1\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE2 r8 sine 2 1000\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE3 i8 const -9223372036854775808\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE4 cy const -0.0005\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE5 filetime now\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE6 bool const 1\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE7 lpwstr const \"a, b\"\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE8 r8[] const 1,2\n"
                "sensor {6C000053-1111-2222-3333-444444444444}\nname \"Light\"\ninterval 100\n"
                "value SENSOR_DATA_TYPE_LIGHT_LEVEL_LUX r4 walk 300 5\n");
    std::wstring folder = harness::ScratchDir(L"recording-both");
    std::wstring viewerFile = folder + L"viewer.csv", recorderFile = folder + L"recorder.csv";
    Running app;
    ASSERT_TRUE(app.Start());
    ChooseRecordItem(app.window, app.tree);
    HWND dialog = WaitForSaveDialog(app.window);
    ASSERT_TRUE(dialog) << "the save dialog";
    SaveAs(dialog, viewerFile);
    harness::GuiProgram recorder;
    // --seconds 3 and the quoted output path; it gets 60 s to end with 0.
    ASSERT_TRUE(recorder.Start(harness::BuildDir() + L"bin\\orvane-record.exe", L"--seconds 3 \"" + recorderFile + L"\""));
    EXPECT_EQ(0, recorder.WaitForExit(60000));
    ChooseRecordItem(app.window, app.tree);  // "Stop Recording"
    for (int i = 0; i < 100 && !StatusText(app.window).empty(); i++) Sleep(50);
    EXPECT_EQ(L"", StatusText(app.window));
    PostMessageW(app.window, WM_COMMAND, 1000, 0);
    EXPECT_EQ(0, app.program.WaitForExit());

    std::wstring report = folder + L"compare.txt";
    std::string command = "python3 " + harness::UnixPath(harness::SourceDir() + L"tests\\app\\compare_recordings.py") +
                          " " + harness::UnixPath(viewerFile) + " " + harness::UnixPath(recorderFile) +
                          " 'Mixed, fast' > " + harness::UnixPath(report) + " 2>&1";
    EXPECT_EQ(0, harness::RunUnix(std::wstring(command.begin(), command.end()))) << harness::ReadFileBytes(report);
}

// The visible windows of a process, their texts and those of their controls.
std::wstring WindowTexts(DWORD process)
{
    // One bracketed group per window: its title, then each child's text after " | ", for failure
    // messages.
    std::wstring texts;
    for (HWND window : VisibleWindowsOf(process)) {
        wchar_t text[512] = L"";
        GetWindowTextW(window, text, 512);
        texts += std::wstring(L"[") + text;
        for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            GetWindowTextW(child, text, 512);
            texts += std::wstring(L" | ") + text;
        }
        texts += L"]";
    }
    return texts;
}

// The visible message box of a process, titled "Orvane", within the tries.
HWND WaitForMessageBox(DWORD process, int tries)
{
    for (int i = 0; i < tries; i++, Sleep(50)) {
        // FindWindow takes the first dialog anywhere titled with the program's name. It counts
        // only when it is visible and belongs to `process`; a null window gives owner 0, which
        // never matches.
        HWND found = FindWindowW(L"#32770", L"Orvane");
        DWORD owner = 0;
        GetWindowThreadProcessId(found, &owner);
        if (found && owner == process && IsWindowVisible(found)) return found;
    }
    return nullptr;
}

TEST(Recording, AWriteThatFailsStopsItWithAMessageAndKeepsTheRows)
{
    // The program runs with a limit on the size of the files it writes: once the recording
    // reaches it, a write fails as it does on a full disk.
    UseScenario("sensor {6C000041-1111-2222-3333-444444444444}\nname \"One\"\ninterval 5\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE1 ui4 counter 0 1\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE2 lpwstr const \"a longer text that fills the file sooner\"\n");
    std::wstring folder = harness::ScratchDir(L"recording-cut");
    std::wstring file = folder + L"cut.csv";
    // The subshell ignores SIGXFSZ, so a write past the limit fails with an error instead of
    // ending the process. It sets the file size limit and starts the program under Wine in the
    // background with all output discarded. `& true` lets the command end at once with 0.
    std::string launch = "(trap '' XFSZ; ulimit -f 64; exec wine " + harness::UnixPath(Program()) +
                         ") >/dev/null 2>&1 </dev/null & true";
    ASSERT_EQ(0, harness::RunUnix(std::wstring(launch.begin(), launch.end())));
    HWND main = nullptr, tree = nullptr;
    // With no GuiProgram to ask, the main window is searched by class, up to 400 looks 50 ms
    // apart, and recognised by its tree.
    for (int i = 0; i < 400 && !tree; i++, Sleep(50)) {
        main = FindWindowW(L"#32770", nullptr);
        tree = main && IsWindowVisible(main) ? GetDlgItem(main, 1004) : nullptr;
    }
    ASSERT_TRUE(tree) << "the program started from the shell";
    DWORD process = 0;
    GetWindowThreadProcessId(main, &process);
    HANDLE running = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION, FALSE, process);
    ASSERT_TRUE(running);

    ChooseRecordItem(main, tree);
    HWND dialog = WaitForSaveDialog(main);
    EXPECT_TRUE(dialog) << "the save dialog";
    if (dialog) SaveAs(dialog, file);
    HWND message = WaitForMessageBox(process, 400);
    std::wstring texts = WindowTexts(process);
    EXPECT_TRUE(message) << "a message tells why: " << ::testing::PrintToString(texts);
    EXPECT_NE(std::wstring::npos, texts.find(L"The recording stopped")) << ::testing::PrintToString(texts);
    EXPECT_NE(std::wstring::npos, texts.find(L"cut.csv")) << ::testing::PrintToString(texts);
    EXPECT_EQ(L"", StatusText(main)) << "the recording ended";
    if (message) PostMessageW(message, WM_COMMAND, IDOK, 0);

    std::string bytes = harness::ReadFileBytes(file);
    // The file must hold at least 16000 bytes of rows and no more than 32768 when the limit
    // stopped it.
    EXPECT_GE(bytes.size(), 16000u) << "the rows up to the limit";
    EXPECT_LE(bytes.size(), 32768u);
    std::wstring report = folder + L"check.txt";
    // The same check script as for a full recording, given "-" and --whole after the sensor's
    // name.
    std::string command = "python3 " + harness::UnixPath(harness::SourceDir() + L"tests\\app\\check_recording.py") +
                          " " + harness::UnixPath(file) + " One - --whole > " + harness::UnixPath(report) + " 2>&1";
    EXPECT_EQ(0, harness::RunUnix(std::wstring(command.begin(), command.end()))) << harness::ReadFileBytes(report);

    // The program goes on and ends as always.
    PostMessageW(main, WM_COMMAND, 1000, 0);
    for (int i = 0; i < 400 && IsWindow(main); i++) Sleep(50);
    EXPECT_FALSE(IsWindow(main)) << "Exit ends it";
    // (Started from the shell in the 32-bit runtime, the process may not be waitable from
    // here; its exit code is read where it is.)
    DWORD waited = WaitForSingleObject(running, 20000), code = 1;
    if (waited == WAIT_OBJECT_0 && GetExitCodeProcess(running, &code)) {
        EXPECT_EQ(0u, code);
    }
    if (IsWindow(main)) TerminateProcess(running, 1);
    CloseHandle(running);
}


TEST(Recording, AFullDiskEndsWithWholeRowsAndSaysTheDiskIsFull)
{
    UseScenario("sensor {6C000041-1111-2222-3333-444444444444}\nname \"One\"\ninterval 5\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE1 ui4 counter 0 1\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE2 lpwstr const \"a longer text that fills the disk sooner\"\n");
    harness::SmallVolume volume;
    // A 256 KB volume. The file must reach at least half of it, end with a whole row, and the
    // message must say the disk is full.
    ASSERT_TRUE(volume.Mount(L"recording-full", "256k"));
    std::wstring file = volume.folder + L"full.csv";
    Running app;
    ASSERT_TRUE(app.Start());
    DWORD process = 0;
    GetWindowThreadProcessId(app.window, &process);

    ChooseRecordItem(app.window, app.tree);
    HWND dialog = WaitForSaveDialog(app.window);
    ASSERT_TRUE(dialog) << "the save dialog";
    SaveAs(dialog, file);
    HWND message = WaitForMessageBox(process, 1200);
    std::wstring texts = WindowTexts(process);
    ASSERT_TRUE(message) << "a message tells why: " << ::testing::PrintToString(texts);
    EXPECT_NE(std::wstring::npos, texts.find(L"the disk is full")) << ::testing::PrintToString(texts);
    EXPECT_NE(std::wstring::npos, texts.find(L"full.csv")) << ::testing::PrintToString(texts);
    EXPECT_EQ(L"", StatusText(app.window)) << "the recording ended";
    PostMessageW(message, WM_COMMAND, IDOK, 0);

    std::string bytes = harness::ReadFileBytes(file);
    EXPECT_GE(bytes.size(), 128u * 1024) << "the disk was filled";
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ("\r\n", bytes.substr(bytes.size() - 2)) << "the last row is whole";
    std::wstring report = harness::ScratchDir(L"recording-full-check") + L"check.txt";
    std::string command = "python3 " + harness::UnixPath(harness::SourceDir() + L"tests\\app\\check_recording.py") +
                          " " + harness::UnixPath(file) + " One - --whole > " + harness::UnixPath(report) + " 2>&1";
    EXPECT_EQ(0, harness::RunUnix(std::wstring(command.begin(), command.end()))) << harness::ReadFileBytes(report);

    // The program goes on and ends as always.
    PostMessageW(app.window, WM_COMMAND, 1000, 0);
    EXPECT_EQ(0, app.program.WaitForExit());
}

// A log-off: the system asks, then says the session ends, and may end the process the
// moment that answer comes. By then the recording has ended whole and the place is kept.
TEST(Recording, ALogOffEndsTheRecordingWholeAndKeepsTheWindowsPlace)
{
    UseScenario("sensor {6C000041-1111-2222-3333-444444444444}\nname \"One\"\ninterval 5\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE1 ui4 counter 0 1\n");
    StorePlacement(nullptr);
    std::wstring file = harness::ScratchDir(L"recording-logoff") + L"logoff.csv";
    Running app;
    ASSERT_TRUE(app.Start());
    SetWindowPos(app.window, nullptr, 171, 60, 640, 420, SWP_NOZORDER);
    ChooseRecordItem(app.window, app.tree);
    HWND dialog = WaitForSaveDialog(app.window);
    ASSERT_TRUE(dialog) << "the save dialog";
    SaveAs(dialog, file);
    for (int i = 0; i < 200 && StatusText(app.window).find(L" rows") == std::wstring::npos; i++) Sleep(50);
    ASSERT_NE(std::wstring::npos, StatusText(app.window).find(L" rows"));
    Sleep(1000);

    DWORD_PTR answer = 0;
    // Each message is sent and waited for for up to a minute: first the query, which must answer
    // TRUE, then the end itself. The process is terminated right after, so whatever the file and
    // the registry hold was written while these two were handled.
    ASSERT_TRUE(SendMessageTimeoutW(app.window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 60000, &answer));
    EXPECT_EQ((DWORD_PTR)TRUE, answer) << "the program lets the session end";
    ASSERT_TRUE(SendMessageTimeoutW(app.window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 60000, &answer));
    app.program.Terminate();  // as the system may, at once

    std::string bytes = harness::ReadFileBytes(file);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ("\r\n", bytes.substr(bytes.size() - 2)) << "the last row is whole";
    std::wstring report = harness::ScratchDir(L"recording-logoff-check") + L"check.txt";
    std::string command = "python3 " + harness::UnixPath(harness::SourceDir() + L"tests\\app\\check_recording.py") +
                          " " + harness::UnixPath(file) + " One - --whole > " + harness::UnixPath(report) + " 2>&1";
    EXPECT_EQ(0, harness::RunUnix(std::wstring(command.begin(), command.end()))) << harness::ReadFileBytes(report);
    // 171 + 640 = 811 and 60 + 420 = 480, the same text a normal close stores.
    EXPECT_EQ(L"1,171,60,811,480", StoredPlacement()) << "the place is kept as at a normal close";
}

TEST(Recording, ClosingWhileTheDiskDoesNotAnswerEndsAfterAWhileNamingTheFile)
{
    UseScenario("sensor {6C000041-1111-2222-3333-444444444444}\nname \"One\"\ninterval 5\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE1 ui4 counter 0 1\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE2 lpwstr const \"a longer text that fills the pipe sooner\"\n");
    // Closed by the user, it waits for the writer a while and then names the file; at the
    // end of the session it neither waits long nor asks anyone (a message would hold the
    // log-off up until someone answered it).
    for (bool sessionEnds : {false, true}) {
        SCOPED_TRACE(sessionEnds ? "the session ends" : "Exit");
        // A named pipe that nobody reads: once its buffer is full, every write waits for
        // ever, as one to a share that went away does. The holder keeps both ends open, so
        // that opening it never waits.
        std::wstring folder = harness::ScratchDir(L"recording-hung");
        std::wstring file = folder + L"hung.csv";
        std::string unixFile = harness::UnixPath(file), holder = harness::UnixPath(folder + L"holder.pid");
        // (The pipe goes from the Unix side: Wine does not delete one.)
        std::string make = "rm -f '" + unixFile + "' && mkfifo '" + unixFile + "' && { sleep 600 <>'" + unixFile +
                           "' >/dev/null 2>&1 & echo $! > '" + holder + "'; }";
        ASSERT_EQ(0, harness::RunUnix(std::wstring(make.begin(), make.end())));
        // Destroyed at the end of each pass, and also when an ASSERT returns from the test. It
        // kills the holder and removes the pipe.
        struct Holder {
            std::string pid, pipe;
            ~Holder()
            {
                std::string stop = "kill $(cat '" + pid + "'); rm -f '" + pipe + "'";
                harness::RunUnix(std::wstring(stop.begin(), stop.end()));
            }
        } holding{holder, unixFile};
        Running app;
        ASSERT_TRUE(app.Start());
        DWORD process = 0;
        GetWindowThreadProcessId(app.window, &process);
        ChooseRecordItem(app.window, app.tree);
        HWND dialog = WaitForSaveDialog(app.window);
        ASSERT_TRUE(dialog) << "the save dialog";
        SaveAs(dialog, file);
        // (Should the dialog ask whether to replace the pipe, the answer is yes.)
        std::wstring status;
        // While waiting for the status, any dialog of the program with a Yes button is answered
        // Yes; 200 looks, 50 ms apart.
        for (int i = 0; i < 200 && status.find(L"Recording: ") != 0; i++, Sleep(50)) {
            for (HWND window : VisibleWindowsOf(process))
                if (GetDlgItem(window, IDYES)) PostMessageW(window, WM_COMMAND, IDYES, 0);
            status = StatusText(app.window);
        }
        ASSERT_EQ(0u, status.find(L"Recording: ")) << status;
        // The writer fills the pipe and waits; the rows it holds are not counted as in the file.
        std::wstring before;
        // The status is kept at every twentieth pass. After pass 20 the loop ends as soon as the
        // status equals the one kept last, taken as the count having stopped while the writer
        // waits; 600 passes bound it.
        for (int i = 0; i < 600; i++, Sleep(100)) {
            status = StatusText(app.window);
            if (i > 20 && status == before) break;
            if (i % 20 == 0) before = status;
        }

        // At the session's end the program must answer both messages, show no message box and exit
        // with 0 within 30 s. `continue` skips the Exit path below.
        if (sessionEnds) {
            DWORD_PTR answer = 0;
            ASSERT_TRUE(SendMessageTimeoutW(app.window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 60000,
                                            &answer));
            EXPECT_EQ((DWORD_PTR)TRUE, answer);
            EXPECT_TRUE(SendMessageTimeoutW(app.window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 60000,
                                            &answer))
                << "the end of the session was answered: " << ::testing::PrintToString(WindowTexts(process));
            EXPECT_FALSE(WaitForMessageBox(process, 20)) << ::testing::PrintToString(WindowTexts(process));
            EXPECT_EQ(0, app.program.WaitForExit(30000)) << "the program ends although its writer still waits";
            continue;
        }
        ULONGLONG closing = GetTickCount64();
        PostMessageW(app.window, WM_COMMAND, 1000, 0);
        // Up to 1200 looks, 50 ms apart. Counted from posting Exit, the message must come only
        // after at least 9 s of waiting for the writer.
        HWND message = WaitForMessageBox(process, 1200);
        ULONGLONG waited = GetTickCount64() - closing;
        std::wstring texts = WindowTexts(process);
        ASSERT_TRUE(message) << ::testing::PrintToString(texts);
        EXPECT_NE(std::wstring::npos, texts.find(L"may be incomplete")) << ::testing::PrintToString(texts);
        EXPECT_NE(std::wstring::npos, texts.find(L"hung.csv")) << ::testing::PrintToString(texts);
        EXPECT_GE(waited, 9000u) << "it waited for the writer first";
        PostMessageW(message, WM_COMMAND, IDOK, 0);
        EXPECT_EQ(0, app.program.WaitForExit(30000)) << "the program ends although its writer still waits";
    }
}

namespace {

// "Plot" in the menu of a row (two up from the menu's end).
void ChoosePlotItem(Running& app, size_t row)
{
    // The row must be there to be clicked: the first rows may still be on their way.
    std::vector<TreeRowInfo> rows;
    for (int i = 0; i < 100 && !(harness::ReadTree(app.tree, rows) && rows.size() > row); i++, Sleep(100)) rows.clear();
    // Two Ups from no highlight choose the second item from the menu's end.
    SetForegroundWindow(app.window);
    RightClickRow(app.tree, row);
    ASSERT_TRUE(WaitForMenu());
    Keys({{VK_UP, true}, {VK_UP, false}, {VK_UP, true}, {VK_UP, false}, {VK_RETURN, true}, {VK_RETURN, false}});
}

HWND WaitForPlot(Running& app, const std::wstring& title, int tries = 400)
{
    // 400 tries are about twenty seconds.
    return WaitForTitle(app.program.ProcessId(), title, tries);
}

// The rows on which pixels of `rgb` lie inside the chart, below its legend: the highest
// and lowest, and the leftmost column.
struct LineExtent {
    // Pixel rows and columns relative to the chart's top-left corner. They stay at INT_MAX and
    // INT_MIN, with a count of 0, when nothing matches.
    int top = INT_MAX, bottom = INT_MIN, left = INT_MAX, right = INT_MIN, count = 0;
};
LineExtent FindLine(HWND chart, unsigned long rgb)
{
    // Compares exact screen pixels, so the chart must be unobscured; the top 30 rows, where the
    // legend is, are skipped. A failed capture answers the empty extent.
    LineExtent extent;
    harness::Image screen;
    if (!harness::CaptureScreen(screen)) return extent;
    RECT area;
    GetWindowRect(chart, &area);
    for (int y = (int)area.top + 30; y < area.bottom; y++)
        for (int x = (int)area.left; x < area.right; x++)
            if (screen.Pixel(x, y) == rgb) {
                extent.top = std::min(extent.top, (int)(y - area.top));
                extent.bottom = std::max(extent.bottom, (int)(y - area.top));
                extent.left = std::min(extent.left, (int)(x - area.left));
                extent.right = std::max(extent.right, (int)(x - area.left));
                extent.count++;
            }
    return extent;
}

// A DIB on the clipboard sets `picture`. Its bytes are copied only when `bits` is given,
// GlobalSize giving their count.
std::wstring ClipboardTextAndPicture(bool& picture, std::string* bits = nullptr)
{
    std::wstring text;
    picture = false;
    if (!OpenClipboard(nullptr)) return text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const wchar_t* chars = (const wchar_t*)GlobalLock(data)) text = chars;
        GlobalUnlock(data);
    }
    picture = IsClipboardFormatAvailable(CF_DIB) != 0;
    if (HANDLE data = bits ? GetClipboardData(CF_DIB) : nullptr) {
        if (const char* bytes = (const char*)GlobalLock(data)) bits->assign(bytes, GlobalSize(data));
        GlobalUnlock(data);
    }
    CloseClipboard();
    return text;
}

// Ctrl+C in the chart: its samples as text and its picture as the bytes of a bitmap.
std::wstring CopyChart(HWND plot, std::string& bits)
{
    // The plot window comes forward for the keys. The change from "before" is waited for, then the
    // clipboard is read again with its picture.
    SetForegroundWindow(plot);
    SetClipboardText(L"before");
    Keys({{VK_CONTROL, true}, {'C', true}, {'C', false}, {VK_CONTROL, false}});
    WaitForClipboardChange(L"before");
    bool picture = false;
    return ClipboardTextAndPicture(picture, &bits);
}

// The chart as the screen shows it.
std::string ChartPixels(HWND chart)
{
    // Every pixel value of the chart in row order, separated by spaces, so two captures compare as
    // one string equality. Empty when the screen cannot be captured.
    harness::Image screen;
    if (!harness::CaptureScreen(screen)) return std::string();
    RECT area;
    GetWindowRect(chart, &area);
    std::string pixels;
    for (int y = (int)area.top; y < area.bottom; y++)
        for (int x = (int)area.left; x < area.right; x++) pixels += std::to_string(screen.Pixel(x, y)) + ' ';
    return pixels;
}

// The time of the last sample in a copy of the chart's samples.
double LastSampleTime(const std::wstring& text)
{
    // The search starts three characters before the end, past the text's final CRLF, so the CRLF
    // found ends the line before the last. "Time (s),Item,Value\r\n1.5,X,3\r\n" gives 1.5; the
    // header alone gives -1.
    size_t end = text.rfind(L"\r\n", text.size() - 3);
    return end == std::wstring::npos ? -1 : wcstod(text.c_str() + end + 2, nullptr);
}

LONG_PTR PaintCount(HWND chart)
{
    // The chart counts its paints and answers the count to its own message.
    return SendMessageW(chart, LineChart::PaintCountMessage, 0, 0);
}

// Processor seconds the threads of a process have used so far. (Wine answers the times of
// another process as nothing, but those of its threads.)
double CpuSeconds(DWORD processId)
{
    // Kernel and user times of each thread of the process, in 100-nanosecond units, divided by
    // 10^7 into seconds: 25000000 units are 2.5 s. Threads that ended before the snapshot no
    // longer count.
    auto seconds = [](const FILETIME& time) { return (double)(((ULONGLONG)time.dwHighDateTime << 32) | time.dwLowDateTime) / 1e7; };
    double total = 0;
    HANDLE all = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (all == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry;
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(all, &entry); more; more = Thread32Next(all, &entry)) {
        if (entry.th32OwnerProcessID != processId) continue;
        HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
        FILETIME created, ended, kernel, user;
        if (thread && GetThreadTimes(thread, &created, &ended, &kernel, &user)) total += seconds(kernel) + seconds(user);
        if (thread) CloseHandle(thread);
    }
    CloseHandle(all);
    return total;
}

}  // namespace

namespace {

// The number after `label` in the part of a row's text before `span` ("in the last 10 s"
// or "since opened"); NaN when there is none.
double Figure(const std::vector<std::wstring>& rows, const std::wstring& name, const wchar_t* label,
              bool recent = true)
{
    // "Report rate\t50.1 in the last 10 s; 49.8 since opened" gives 50.1, or 49.8 with `recent`
    // false; the separator is 19 characters. An empty label reads the number at the start of the
    // part, "mean " the number after it.
    for (const std::wstring& row : rows) {
        if (row.compare(0, name.size() + 1, name + L"\t") != 0) continue;
        std::wstring text = row.substr(name.size() + 1);
        size_t split = text.find(L" in the last 10 s; ");
        if (split == std::wstring::npos) return NAN;
        text = recent ? text.substr(0, split) : text.substr(split + 19);
        size_t at = label[0] ? text.find(label) : 0;
        if (at == std::wstring::npos) return NAN;
        const wchar_t* start = text.c_str() + at + wcslen(label);
        wchar_t* end = nullptr;
        double number = wcstod(start, &end);
        return end == start ? NAN : number;
    }
    return NAN;
}

}  // namespace

TEST(SensorProperties, TheReportsSectionMeasuresTheSensorAndJudgesItsInterval)
{
    UseScenario("sensor {6C000075-1111-2222-3333-444444444444}\nname \"Steady\"\ninterval 20\njitter 5\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE1 r8 sine 10 1000\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE2 lpwstr const \"text\"\n"
                "sensor {6C000079-1111-2222-3333-444444444444}\nname \"Calm\"\ninterval 100\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE1 r8 const 1\n");
    Running app;
    ASSERT_TRUE(app.Start());
    std::vector<TreeRowInfo> rows = app.RowsOnceFilled(6);
    ASSERT_EQ(6u, rows.size());
    HWND windows[2] = {};
    const size_t at[2] = {1, 4};
    const wchar_t* names[2] = {L"Steady", L"Calm"};
    // Calm's window opens first and Steady's second, so Steady's ends on top. at[] holds their
    // rows, 1 and 4.
    for (size_t i : {1, 0}) {  // the one the test works in last, on top
        SetForegroundWindow(app.window);
        ASSERT_TRUE(SelectAt(app.tree, at[i], rows.size()));
        Keys({{VK_MENU, true}, {VK_RETURN, true}, {VK_RETURN, false}, {VK_MENU, false}});
        windows[i] = WaitForProperties(app, names[i]);
        ASSERT_TRUE(windows[i]) << ::testing::PrintToString(names[i]);
    }
    HWND steady = windows[0];
    // 900 x 900 gives the property tree room for every row.
    SetWindowPos(steady, nullptr, 0, 0, 900, 900, SWP_NOZORDER);

    // A sensor whose interval leaves room for a busy machine's delays keeps it.
    ASSERT_TRUE(WaitForRow(windows[1], L"Verdict\tKeeps its interval of 100 ms", 60000))
        << ::testing::PrintToString(PropertyRows(windows[1]));

    // Twenty reports and more of the jittered one: its verdict, its intervals and the sine's
    // swing. It keeps its 20 ms as long as the machine takes its reports in time; a machine
    // too busy for that shows the late or early arrivals the verdict then names.
    std::vector<std::wstring> shown;
    std::wstring verdict;
    const ULONGLONG start = GetTickCount64();
    do {
        Sleep(500);
        shown = PropertyRows(steady);
        verdict = RowValue(shown, L"Verdict");
    } while (verdict != L"Keeps its interval of 20 ms" && GetTickCount64() - start < 60000);
    // A verdict that did not read as keeping within a minute must be the failing one and name late
    // or early reports. Their counts are printed as a note, not as a failure.
    if (verdict != L"Keeps its interval of 20 ms") {
        EXPECT_EQ(0u, verdict.find(L"Does not keep its interval of 20 ms: ")) << verdict;
        double late = Figure(shown, L"Late reports", L""), early = Figure(shown, L"Early reports", L"");
        EXPECT_GT(late + early, 0) << verdict;
        printf("[ NOTE     ] the 20 ms sensor's reports arrived out of time on this machine: %g late, %g early "
               "in the last 10 s\n", late, early);
    }
    Sleep(3000);
    shown = PropertyRows(steady);
    // The arrival mean may stray 4 ms from 20, the time stamp mean only 2. With a jitter of 5,
    // each stamped gap must lie between 14 and 26 ms, both recently and since opening. 50 reports
    // a second is 1000 / 20.
    EXPECT_NEAR(20, Figure(shown, L"Interval by arrival", L"mean "), 4) << RowValue(shown, L"Interval by arrival");
    EXPECT_NEAR(20, Figure(shown, L"Interval by time stamp", L"mean "), 2) << RowValue(shown, L"Interval by time stamp");
    // The stamps keep the sensor's schedule (to their whole milliseconds): every gap within the jitter.
    for (bool recent : {true, false}) {
        EXPECT_GE(Figure(shown, L"Interval by time stamp", L"min ", recent), 14) << RowValue(shown, L"Interval by time stamp");
        EXPECT_LE(Figure(shown, L"Interval by time stamp", L"max ", recent), 26) << RowValue(shown, L"Interval by time stamp");
    }
    EXPECT_NEAR(50, Figure(shown, L"Report rate", L""), 15) << RowValue(shown, L"Report rate");
    // The sine swings between -10 and 10; 0.2 allows for samples just short of its peaks.
    EXPECT_NEAR(-10, Figure(shown, L"CUSTOM VALUE1", L"min "), 0.2) << RowValue(shown, L"CUSTOM VALUE1");
    EXPECT_NEAR(10, Figure(shown, L"CUSTOM VALUE1", L"max "), 0.2) << RowValue(shown, L"CUSTOM VALUE1");
    EXPECT_EQ(L"<no row>", RowValue(shown, L"CUSTOM VALUE2")) << "a text has no figures";
    EXPECT_GE(Figure(shown, L"Delivery delay", L"mean "), 0) << RowValue(shown, L"Delivery delay");
    double before = Figure(shown, L"Reports received", L"", false);
    EXPECT_GT(before, 100);

    // Copy All takes the section with the rest.
    SetClipboardText(L"before");
    SetForegroundWindow(steady);
    size_t reports = 0;
    // The "Reports received" row is right-clicked, so the menu opens on a row inside the measured
    // section.
    for (size_t i = 0; i < shown.size(); i++)
        if (shown[i].compare(0, 17, L"Reports received\t") == 0) reports = i;
    ASSERT_GT(reports, 0u);
    RightClickRow(GetDlgItem(steady, 1100), reports);
    ASSERT_TRUE(WaitForMenu());
    Keys({{VK_DOWN, true}, {VK_DOWN, false}, {VK_DOWN, true}, {VK_DOWN, false}, {VK_RETURN, true}, {VK_RETURN, false}});
    std::wstring copied = WaitForClipboardChange(L"before");
    EXPECT_NE(std::wstring::npos, copied.find(L"\r\nVerdict\t" + verdict.substr(0, 20))) << copied.substr(0, 300);

    // "Reset" (the menu's last item) starts the counts again.
    RightClickRow(GetDlgItem(steady, 1100), reports);
    ASSERT_TRUE(WaitForMenu());
    // After Reset, the count since opening must fall below half of what it was within five
    // seconds.
    Keys({{VK_UP, true}, {VK_UP, false}, {VK_RETURN, true}, {VK_RETURN, false}});
    double after = before;
    for (int i = 0; i < 50 && !(after < before); i++, Sleep(100))
        after = Figure(PropertyRows(steady), L"Reports received", L"", false);
    EXPECT_LT(after, before / 2) << "since the reset";

    // A faster interval shows in the measured rate.
    double rate = NAN;
    for (int i = 0; i < 100 && isnan(rate); i++, Sleep(100)) rate = Figure(PropertyRows(steady), L"Report rate", L"");
    EXPECT_EQ(L"The sensor now reports every 10 ms.", AskInterval(steady, L"10"));
    double faster = rate;
    // The rate measured at 20 ms must rise above 1.4 times itself within 30 s.
    for (int i = 0; i < 120 && !(faster > rate * 1.4); i++, Sleep(250))
        faster = Figure(PropertyRows(steady), L"Report rate", L"");
    EXPECT_GT(faster, rate * 1.4) << "from " << rate;

    PostMessageW(app.window, WM_COMMAND, 1000, 0);
    EXPECT_EQ(0, app.program.WaitForExit());
}

TEST(SensorProperties, TheReportsSectionTellsWhatAMisbehavingSensorDoes)
{
    UseScenario("sensor {6C000076-1111-2222-3333-444444444444}\nname \"Dropper\"\ninterval 20\ndrop 10\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE1 r8 const 1\n"
                "sensor {6C000077-1111-2222-3333-444444444444}\nname \"Burster\"\ninterval 50\nburst 5 1000\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE1 r8 const 1\n"
                "sensor {6C000078-1111-2222-3333-444444444444}\nname \"Laggard\"\ninterval 20\nstamp late 50\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE1 r8 const 1\n");
    Running app;
    ASSERT_TRUE(app.Start());
    std::vector<TreeRowInfo> rows = app.RowsOnceFilled(7);
    ASSERT_EQ(7u, rows.size());
    const wchar_t* names[3] = {L"Dropper", L"Burster", L"Laggard"};
    HWND windows[3] = {};
    for (size_t i = 0; i < 3; i++) {
        SetForegroundWindow(app.window);
        ASSERT_TRUE(SelectAt(app.tree, 1 + 2 * i, rows.size()));
        Keys({{VK_MENU, true}, {VK_RETURN, true}, {VK_RETURN, false}, {VK_MENU, false}});
        windows[i] = WaitForProperties(app, names[i]);
        ASSERT_TRUE(windows[i]) << ::testing::PrintToString(names[i]);
    }
    // Ten seconds and more of each.
    Sleep(12000);
    // After twelve seconds every window must show its Reports section.
    for (int i = 0; i < 3; i++) ASSERT_TRUE(WaitForRow(windows[i], L"Reports\t", 1000));

    // A report lost in ten leaves a gap of twice the interval: some come late, and the
    // verdict says so.
    std::vector<std::wstring> dropper = PropertyRows(windows[0]);
    // One report dropped in ten at 20 ms leaves gaps of 40 ms, reported as later than 40 ms. Fewer
    // than 30 percent of reports may be late.
    double reports = Figure(dropper, L"Reports received", L""), late = Figure(dropper, L"Late reports", L"");
    EXPECT_GT(late, 0) << RowValue(dropper, L"Late reports");
    EXPECT_LT(late, reports * 0.3) << RowValue(dropper, L"Late reports");
    EXPECT_EQ(0u, RowValue(dropper, L"Verdict").find(L"Does not keep its interval of 20 ms: ")) << RowValue(dropper, L"Verdict");
    EXPECT_NE(std::wstring::npos, RowValue(dropper, L"Verdict").find(L"later than 40 ms"));

    // Five reports at once come sooner than the sensor's minimum of 10 ms.
    std::vector<std::wstring> burster = PropertyRows(windows[1]);
    // Bursts of five: at least four of each arrive sooner than 9 ms.
    EXPECT_GE(Figure(burster, L"Early reports", L""), 4) << RowValue(burster, L"Early reports");
    EXPECT_NE(std::wstring::npos, RowValue(burster, L"Verdict").find(L"sooner than 9 ms")) << RowValue(burster, L"Verdict");

    // Stamps 50 ms behind the arrival.
    std::vector<std::wstring> laggard = PropertyRows(windows[2]);
    // Stamps 50 ms behind the arrival give a delay near 50, while the gaps between stamps stay
    // near 20.
    EXPECT_NEAR(50, Figure(laggard, L"Delivery delay", L"mean "), 15) << RowValue(laggard, L"Delivery delay");
    EXPECT_NEAR(20, Figure(laggard, L"Interval by time stamp", L"mean "), 4) << RowValue(laggard, L"Interval by time stamp");

    PostMessageW(app.window, WM_COMMAND, 1000, 0);
    EXPECT_EQ(0, app.program.WaitForExit());
}

TEST(SensorProperties, ALoneSensorThatLeavesAndComesBackIsMarkedAtOnce)
{
    // One sensor and nothing else: no other report can bring a rebuild of the tree along.
    UseScenario("sensor {6C000071-1111-2222-3333-444444444444}\nname \"Solo\"\ninterval 10\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE1 r8 sine 1 1000\n"
                "at 9000 leave {6C000071-1111-2222-3333-444444444444}\n"
                "at 19000 enter {6C000071-1111-2222-3333-444444444444}\n");
    Running app;
    ASSERT_TRUE(app.Start());
    std::vector<TreeRowInfo> rows = app.RowsOnceFilled(3);
    ASSERT_EQ(3u, rows.size()) << "root, Solo and its value";
    SetForegroundWindow(app.window);
    ASSERT_TRUE(SelectAt(app.tree, 1, rows.size()));
    Keys({{VK_MENU, true}, {VK_RETURN, true}, {VK_RETURN, false}, {VK_MENU, false}});
    HWND solo = WaitForProperties(app, L"Solo");
    ASSERT_TRUE(solo);

    // The leave comes 9 s and the return 19 s into the scenario.
    EXPECT_EQ(solo, WaitForProperties(app, L"Solo (Not connected)", 40000)) << "the leave, heard as it happened";
    EXPECT_EQ(L"Not connected", AnswerLine(solo));
    EXPECT_EQ(solo, WaitForProperties(app, L"Solo", 40000)) << "the return";
    EXPECT_EQ(L"", AnswerLine(solo)) << "nothing is left of what was said while it was gone";
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(solo, 1103)));
    EXPECT_EQ(L"The sensor now reports every 250 ms.", AskInterval(solo, L"250")) << "the sensor that came back";

    PostMessageW(app.window, WM_COMMAND, 1000, 0);
    EXPECT_EQ(0, app.program.WaitForExit());
}

TEST(Recording, AThousandLeavesAndReturnsLeaveMemoryFlatAndEveryReportOnce)
{
    const char Blink[] = "{6C000072-1111-2222-3333-444444444444}";
    // From 20 s on, Blink leaves every 40 ms and comes back 20 ms later, a thousand times. Half
    // enters with cycle 200's return, at 20000 + 200 * 40 + 20 = 28020, and Done 500 ms after the
    // last cycle, at 20000 + 1000 * 40 + 500 = 60500. Their rows mark when to measure.
    const int FirstLeave = 20000, Cycle = 40, Cycles = 1000, Measured = 200;
    std::string scenario = std::string("sensor ") + Blink + "\nname \"Blink\"\ninterval 10\n" +
                           "value SENSOR_DATA_TYPE_CUSTOM_VALUE1 ui4 counter 0 1\n"
                           "sensor {6C000073-1111-2222-3333-444444444444} absent\nname \"Half\"\n"
                           "sensor {6C000074-1111-2222-3333-444444444444} absent\nname \"Done\"\n";
    for (int i = 0; i < Cycles; i++) {
        int at = FirstLeave + i * Cycle;
        scenario += "at " + std::to_string(at) + " leave " + Blink + "\n";
        scenario += "at " + std::to_string(at + Cycle / 2) + " enter " + Blink + "\n";
        if (i == Measured)
            scenario += "at " + std::to_string(at + Cycle / 2) + " enter {6C000073-1111-2222-3333-444444444444}\n";
    }
    scenario += "at " + std::to_string(FirstLeave + Cycles * Cycle + 500) + " enter {6C000074-1111-2222-3333-444444444444}\n";
    UseScenario(scenario.c_str());
    std::wstring file = harness::ScratchDir(L"cycles") + L"cycles.csv";
    Running app;
    ASSERT_TRUE(app.Start());
    ASSERT_EQ(3u, app.RowsOnceFilled(3).size());

    // A plot of the sensor and a recording, both open through every leave and return.
    ChoosePlotItem(app, 1);
    HWND plot = WaitForPlot(app, L"Plot of Blink");
    ASSERT_TRUE(plot);
    // Beside the main window, whose tree the next clicks need.
    RECT main;
    GetWindowRect(app.window, &main);
    SetWindowPos(plot, nullptr, 0, main.bottom + 10, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ChooseRecordItem(app.window, app.tree);
    HWND dialog = WaitForSaveDialog(app.window);
    ASSERT_TRUE(dialog);
    SaveAs(dialog, file);
    for (int i = 0; i < 200 && StatusText(app.window).find(L" rows") == std::wstring::npos; i++) Sleep(50);
    ASSERT_NE(std::wstring::npos, StatusText(app.window).find(L" rows"));
    EXPECT_EQ(3u, app.Rows().size()) << "all this came before the first leave (at " << FirstLeave << " ms)";

    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, app.program.ProcessId());
    ASSERT_TRUE(process);
    // Private usage when the system gives it, else the page file usage. The handle count stays 0
    // when the system keeps none.
    auto measure = [&](SIZE_T& bytes, DWORD& handles) {
        PROCESS_MEMORY_COUNTERS_EX counters;
        ZeroMemory(&counters, sizeof(counters));
        counters.cb = sizeof(counters);
        GetProcessMemoryInfo(process, (PROCESS_MEMORY_COUNTERS*)&counters, sizeof(counters));
        bytes = counters.PrivateUsage ? counters.PrivateUsage : counters.PagefileUsage;
        handles = 0;
        GetProcessHandleCount(process, &handles);
    };
    auto waitForRow = [&](const wchar_t* name, DWORD timeout) {
        for (const ULONGLONG start = GetTickCount64(); GetTickCount64() - start < timeout; Sleep(200))
            for (const TreeRowInfo& row : app.Rows())
                if (row.text.compare(0, wcslen(name), name) == 0) return true;
        return false;
    };
    ASSERT_TRUE(waitForRow(L"Half", 120000)) << Measured << " cycles";
    SIZE_T before = 0, after = 0;
    DWORD handlesBefore = 0, handlesAfter = 0;
    measure(before, handlesBefore);
    ASSERT_TRUE(waitForRow(L"Done", 240000)) << Cycles << " cycles";
    Sleep(2000);
    measure(after, handlesAfter);
    CloseHandle(process);
    printf("private bytes after %d cycles %lu KB, after %d: %lu KB; handles %lu, %lu\n", Measured,
           (unsigned long)(before / 1024), Cycles, (unsigned long)(after / 1024), (unsigned long)handlesBefore,
           (unsigned long)handlesAfter);
    ASSERT_NE(0u, before);
    // The 32-bit program's heap grows and shrinks in steps of about a megabyte (measured
    // here: 1020 KB up in one run, 1020 KB down in others, with the same program): one step
    // is allowed beside the bound.
    EXPECT_LT((long long)after - (long long)before, 400LL * 1024 + (sizeof(void*) == 4 ? 1024LL * 1024 : 0))
        << "over " << Cycles - Measured << " cycles";
    if (handlesBefore)
        EXPECT_LE(handlesAfter, handlesBefore + 20);
    else
        printf("the system keeps no handle count of a process (GetProcessHandleCount answers 0)\n");
    EXPECT_TRUE(WaitForPlot(app, L"Plot of Blink", 100)) << "the plot goes on with the sensor that came back";

    ChooseRecordItem(app.window, app.tree);  // "Stop Recording"
    for (int i = 0; i < 200 && !StatusText(app.window).empty(); i++) Sleep(50);
    PostMessageW(app.window, WM_COMMAND, 1000, 0);
    EXPECT_EQ(0, app.program.WaitForExit());

    // Each report once: the counter only ever goes up (a report the sensor's old record
    // also passed on would repeat a number).
    std::string bytes = harness::ReadFileBytes(file);
    size_t rows = 0, repeated = 0;
    long long last = -1;
    // Each CRLF-ended line of Blink's rows: the number after its last comma is the counter, which
    // must rise from line to line. A repeat or a step back counts as repeated.
    for (size_t at = 0, end; (end = bytes.find("\r\n", at)) != std::string::npos; at = end + 2) {
        std::string line = bytes.substr(at, end - at);
        if (line.find(",Blink,") == std::string::npos) continue;
        long long counter = atoll(line.c_str() + line.rfind(',') + 1);
        if (counter <= last) repeated++;
        last = counter;
        rows++;
    }
    EXPECT_GT(rows, 1000u);
    EXPECT_EQ(0u, repeated) << "of " << rows << " rows";
}

TEST(Plot, AValuesCurveLiveUntilItsSensorLeaves)
{
    UseScenario("sensor {6C000051-1111-2222-3333-444444444444}\nname \"Wave\"\ninterval 10\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE1 r8 sine 10 1000 50\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE2 lpwstr const \"text\"\n"
                "at 24000 leave {6C000051-1111-2222-3333-444444444444}\n");
    Running app;
    ASSERT_TRUE(app.Start());
    std::vector<TreeRowInfo> rows = app.RowsOnceFilled(4);
    ASSERT_EQ(4u, rows.size()) << "root, Wave and its two values";

    // A text is not offered for plotting: its "Plot" is greyed, a number's is not. (The
    // same menu for both, so the greyed word makes the difference.)
    int dark[2] = {-1, -1};
    // Row 3 holds the text and row 2 the number, so dark[row - 2] puts the number's count in
    // dark[0]. Each menu is closed with Escape and waited out before the next opens.
    for (size_t row : {3, 2}) {
        SetForegroundWindow(app.window);
        RightClickRow(app.tree, row);
        dark[row - 2] = DarkMenuPixels();
        Keys({{VK_ESCAPE, true}, {VK_ESCAPE, false}});
        for (int i = 0; i < 100 && FindWindowW(L"#32768", nullptr) && IsWindowVisible(FindWindowW(L"#32768", nullptr)); i++)
            Sleep(50);
    }
    printf("dark menu pixels: number %d, text %d\n", dark[0], dark[1]);
    // An enabled Plot must add more than 15 dark pixels over a greyed one, and the text's menu
    // must still show some dark text.
    EXPECT_GT(dark[0], dark[1] + 15) << "dark pixels for a number " << dark[0] << ", for a text " << dark[1];
    EXPECT_GT(dark[1], 0);

    ChoosePlotItem(app, 2);
    HWND plot = WaitForPlot(app, L"Plot of Wave: CUSTOM VALUE1");
    ASSERT_TRUE(plot) << "the plot window of the value";
    HWND chart = GetDlgItem(plot, 1110);
    ASSERT_TRUE(chart);
    // Beside the main window, whose tree the next clicks need.
    RECT main;
    GetWindowRect(app.window, &main);
    SetWindowPos(plot, nullptr, 0, main.bottom + 10, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    Sleep(3000);

    // The curve: the first colour, swinging over most of the plot's height at its right end.
    RECT client;
    GetClientRect(chart, &client);
    // The curve must have more than 50 pixels, span over 60 percent of the height below the
    // legend, and start right of three quarters of the width.
    LineExtent line = FindLine(chart, 0x1F77B4);
    ASSERT_GT(line.count, 50) << "the line's pixels";
    EXPECT_GT(line.bottom - line.top, (client.bottom - 30) * 6 / 10) << line.top << ".." << line.bottom;
    EXPECT_GT(line.left, client.right * 3 / 4) << "three seconds of sixty sit at the right end";
    harness::TakeScreenshot(harness::BuildDir() + L"plot.png");

    // Ctrl+C: the picture and the visible samples.
    SetForegroundWindow(plot);
    SetFocus(chart);
    SetClipboardText(L"before");
    Keys({{VK_CONTROL, true}, {'C', true}, {'C', false}, {VK_CONTROL, false}});
    std::wstring text = WaitForClipboardChange(L"before");
    bool picture = false;
    text = ClipboardTextAndPicture(picture);
    EXPECT_TRUE(picture) << "a bitmap";
    ASSERT_EQ(0u, text.find(L"Time (s),Item,Value\r\n")) << text.substr(0, 200);
    size_t lines = 0;
    // Counts every CRLF, the header's included.
    for (size_t at = text.find(L"\r\n"); at != std::wstring::npos; at = text.find(L"\r\n", at + 2)) lines++;
    EXPECT_GT(lines, 50u) << "a hundred samples a second";
    EXPECT_NE(std::wstring::npos, text.find(L",CUSTOM VALUE1,")) << text.substr(0, 200);

    // Space pauses: the picture holds still; Space again goes on.
    Keys({{VK_SPACE, true}, {VK_SPACE, false}});
    Sleep(500);
    LineExtent paused = FindLine(chart, 0x1F77B4);
    Sleep(1000);
    LineExtent still = FindLine(chart, 0x1F77B4);
    EXPECT_EQ(paused.left, still.left) << "paused";
    EXPECT_EQ(paused.count, still.count) << "paused";
    Keys({{VK_SPACE, true}, {VK_SPACE, false}});
    Sleep(1000);
    // The curve's leftmost column moves left as time fills the chart, so a smaller value after the
    // second Space shows it went on.
    EXPECT_LT(FindLine(chart, 0x1F77B4).left, still.left) << "going on, the curve grows to the left";

    // A sensor row: a window for its numbers, beside the value's.
    ChoosePlotItem(app, 1);
    HWND sensorPlot = WaitForPlot(app, L"Plot of Wave");
    EXPECT_TRUE(sensorPlot) << "the plot of the sensor";
    if (sensorPlot) {
        Sleep(1000);
        EXPECT_GT(FindLine(GetDlgItem(sensorPlot, 1110), 0x1F77B4).count, 20) << "its one number";
        PostMessageW(sensorPlot, WM_COMMAND, IDCANCEL, 0);
    }

    // The sensor leaves: the curve stays, and the window says so.
    HWND gone = WaitForPlot(app, L"Plot of Wave: CUSTOM VALUE1 (Not connected)", 500);
    EXPECT_TRUE(gone) << "marked as gone";
    LineExtent frozen = FindLine(chart, 0x1F77B4);
    EXPECT_GT(frozen.count, 50) << "the curve stays";
    Sleep(1500);
    EXPECT_EQ(frozen.left, FindLine(chart, 0x1F77B4).left) << "and holds still";

    PostMessageW(app.window, WM_COMMAND, 1000, 0);
    EXPECT_EQ(0, app.program.WaitForExit());
}

TEST(Plot, APauseHoldsThePictureAndTheSamplesHoweverLongItLasts)
{
    UseScenario("sensor {6C000052-1111-2222-3333-444444444444}\nname \"Wave\"\ninterval 10\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE1 r8 sine 10 1000 50\n");
    Running app;
    ASSERT_TRUE(app.Start());
    ChoosePlotItem(app, 2);
    HWND plot = WaitForPlot(app, L"Plot of Wave: CUSTOM VALUE1");
    ASSERT_TRUE(plot);
    HWND chart = GetDlgItem(plot, 1110);
    RECT main;
    GetWindowRect(app.window, &main);
    SetWindowPos(plot, nullptr, 0, main.bottom + 10, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    Sleep(3000);

    SetForegroundWindow(plot);
    Keys({{VK_SPACE, true}, {VK_SPACE, false}});
    Sleep(1000);
    std::string picture;
    const std::wstring text = CopyChart(plot, picture);
    const std::string screen = ChartPixels(chart);
    const LineExtent paused = FindLine(chart, 0x1F77B4);
    ASSERT_GT(paused.count, 50);
    ASSERT_EQ(0u, text.find(L"Time (s),Item,Value\r\n"));
    EXPECT_GT(std::count(text.begin(), text.end(), L'\n'), 100) << "a hundred samples a second";
    ASSERT_GT(picture.size(), 1000u);

    // Half a minute, half of what the chart shows: the samples that come meanwhile would
    // take the place of the left half of the curve.
    Sleep(30000);
    std::string later;
    // Copy, picture and screen after 30 s must equal those taken at the pause, byte for byte.
    EXPECT_TRUE(CopyChart(plot, later) == text) << "the copied samples hold";
    EXPECT_TRUE(later == picture) << "the copied picture holds";
    EXPECT_TRUE(ChartPixels(chart) == screen) << "the chart on the screen holds";

    // Going on: the minute that went by meanwhile.
    Keys({{VK_SPACE, true}, {VK_SPACE, false}});
    Sleep(1500);
    // More than 100 pixels further left: the half minute that went by is drawn at once.
    EXPECT_LT(FindLine(chart, 0x1F77B4).left, paused.left - 100) << "half a minute more of the curve";

    PostMessageW(app.window, WM_COMMAND, 1000, 0);
    EXPECT_EQ(0, app.program.WaitForExit());
}

TEST(Plot, AnIdlePlotPaintsNothingAndASensorThatComesBackGoesOn)
{
    UseScenario("sensor {6C000053-1111-2222-3333-444444444444}\nname \"Wave\"\ninterval 10\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE1 r8 sine 10 1000 50\n"
                "sensor {6C000054-1111-2222-3333-444444444444}\nname \"Quiet\"\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE1 r8 const 5\n"
                "at 15000 leave {6C000053-1111-2222-3333-444444444444}\n"
                "at 27000 enter {6C000053-1111-2222-3333-444444444444}\n");
    const DWORD Stretch = 5000;
    // The program alone, its sensor gone, without a plot: what it costs to run.
    double alone = 0;
    {
        Running app;
        ASSERT_TRUE(app.Start());
        // The scenario's clock started before the window came.
        Sleep(16000);
        // Sixteen seconds in, the sensor left at 15 s, so this measures the program with nothing
        // reporting and no plot.
        double start = CpuSeconds(app.program.ProcessId());
        Sleep(Stretch);
        alone = CpuSeconds(app.program.ProcessId()) - start;
        PostMessageW(app.window, WM_COMMAND, 1000, 0);
        EXPECT_EQ(0, app.program.WaitForExit());
    }

    Running app;
    ASSERT_TRUE(app.Start());
    ASSERT_EQ(5u, app.RowsOnceFilled(5).size()) << "root, Wave, Quiet and their values";
    ChoosePlotItem(app, 2);
    HWND plot = WaitForPlot(app, L"Plot of Wave: CUSTOM VALUE1");
    ASSERT_TRUE(plot);
    HWND chart = GetDlgItem(plot, 1110);
    RECT main;
    GetWindowRect(app.window, &main);
    SetWindowPos(plot, nullptr, 0, main.bottom + 10, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);

    // A sensor that never reports: nothing to plot, nothing to paint.
    ChoosePlotItem(app, 4);
    HWND quiet = WaitForPlot(app, L"Plot of Quiet: CUSTOM VALUE1");
    ASSERT_TRUE(quiet);
    SetWindowPos(quiet, nullptr, main.right + 10, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    Sleep(1000);
    // The empty chart must have painted once on coming, then not at all over the next five
    // seconds.
    LONG_PTR before = PaintCount(GetDlgItem(quiet, 1110));
    Sleep(Stretch);
    LONG_PTR paints = PaintCount(GetDlgItem(quiet, 1110)) - before;
    printf("an empty chart painted %d times in %u ms\n", (int)paints, (unsigned)Stretch);
    EXPECT_GT(before, 0) << "it painted when it came";
    EXPECT_EQ(0, paints) << "an empty chart does not paint";
    PostMessageW(quiet, WM_COMMAND, IDCANCEL, 0);

    // Gone: the chart holds still and costs nothing.
    ASSERT_TRUE(WaitForPlot(app, L"Plot of Wave: CUSTOM VALUE1 (Not connected)", 400));
    // Copying brings the plot to the front, and a window that comes forward paints: copied
    // before the chart is measured.
    std::string bits;
    const double goneAt = LastSampleTime(CopyChart(plot, bits));
    // Its last pictures (the note, the held edge) may still be on their way on a slow
    // machine: it is measured once it has stayed still for a second. One that never stops
    // painting is still caught below.
    for (LONG_PTR settled = PaintCount(chart), i = 0; i < 20; i++) {
        Sleep(1000);
        LONG_PTR now = PaintCount(chart);
        if (now == settled) break;
        settled = now;
    }
    before = PaintCount(chart);
    double start = CpuSeconds(app.program.ProcessId());
    Sleep(Stretch);
    double withPlot = CpuSeconds(app.program.ProcessId()) - start;
    paints = PaintCount(chart) - before;
    printf("a gone sensor's chart painted %d times in %u ms\n", (int)paints, (unsigned)Stretch);
    EXPECT_EQ(0, paints) << "a gone sensor's chart does not paint";
    char ratio[64];
    // Processor time with the gone sensor's plot open over that without a plot; -1 when the first
    // run measured nothing. Only recorded and printed, not asserted.
    snprintf(ratio, sizeof(ratio), "%.2f", alone > 0 ? withPlot / alone : -1.0);
    RecordProperty("CpuGonePlotOverNoPlot", ratio);
    printf("processor time over %u ms, its sensor gone: with the plot %.3f s, without a plot %.3f s, ratio %s\n",
           (unsigned)Stretch, withPlot, alone, ratio);

    // Back: the mark goes and the curve goes on from the new reports.
    ASSERT_TRUE(WaitForPlot(app, L"Plot of Wave: CUSTOM VALUE1", 400)) << "the mark went";
    Sleep(1500);
    LineExtent back = FindLine(chart, 0x1F77B4);
    // The sensor returns 27 s in. The last sample copied must be more than 5 s later than the last
    // one before the leave.
    EXPECT_GT(LastSampleTime(CopyChart(plot, bits)), goneAt + 5) << "samples after the return";
    Sleep(1500);
    EXPECT_LT(FindLine(chart, 0x1F77B4).left, back.left) << "the curve moves with the time";

    PostMessageW(app.window, WM_COMMAND, 1000, 0);
    EXPECT_EQ(0, app.program.WaitForExit());
}

namespace {

// Mouse events at a point of the screen, each carrying the position itself.
void MouseAt(POINT screen, std::initializer_list<std::pair<DWORD, DWORD>> events)
{
    // An empty list only moves the cursor, which is how the legend is made to read the sample
    // under the pointer.
    SetCursorPos(screen.x, screen.y);
    Sleep(200);
    std::vector<INPUT> inputs;
    for (const auto& event : events) {
        INPUT input = {};
        input.type = INPUT_MOUSE;
        input.mi.dx = (LONG)(screen.x * 65535 / (GetSystemMetrics(SM_CXSCREEN) - 1));
        input.mi.dy = (LONG)(screen.y * 65535 / (GetSystemMetrics(SM_CYSCREEN) - 1));
        input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | event.first;
        input.mi.mouseData = event.second;
        inputs.push_back(input);
    }
    SendInput((UINT)inputs.size(), inputs.data(), sizeof(INPUT));
}

// A point of a window's client area, on the screen: `across` of its width, `down` of its height.
POINT PointIn(HWND window, double across, double down)
{
    RECT client;
    GetClientRect(window, &client);
    // `across` and `down` are fractions of the client area: 0.5 and 0.5 give its middle.
    POINT point = {(LONG)(client.right * across), (LONG)(client.bottom * down)};
    ClientToScreen(window, &point);
    return point;
}

// The chart's legend, as its window text answers it.
std::wstring LegendOf(HWND chart)
{
    wchar_t text[1024] = L"";
    DWORD_PTR length = 0;
    // The chart answers WM_GETTEXT with its legend, so the text is asked of it with a timeout.
    SendMessageTimeoutW(chart, WM_GETTEXT, 1024, (LPARAM)text, SMTO_NORMAL, 5000, &length);
    return text;
}

LONG_PTR SpanOf(HWND chart)
{
    // The seconds the chart shows, answered to its own message.
    return SendMessageW(chart, LineChart::SpanMessage, 0, 0);
}

// The first and last time of a copy's samples.
void CopiedTimes(const std::wstring& text, double& first, double& last)
{
    // The time at the start of the first line after the header; -1 for either time when it is
    // missing.
    size_t start = text.find(L"\r\n");
    first = start == std::wstring::npos ? -1 : wcstod(text.c_str() + start + 2, nullptr);
    last = LastSampleTime(text);
}

}  // namespace

TEST(Plot, AChosenSpanIsKeptAfterARestartAndHoldsAOneSampleSpikeBeyondAMinute)
{
    // One report of a hundred among zeros, fifteen seconds in (a report every 50 ms).
    UseScenario("sensor {6C000055-1111-2222-3333-444444444444}\nname \"Spiky\"\ninterval 50\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE1 r8 spike 0 100 300\n");
    RegDeleteKeyValueW(HKEY_CURRENT_USER, PlacementKey, L"Plot Span");
    // Run 0 chooses ten minutes and exits. Run 1 starts a new program, which must find 600 seconds
    // kept, then show the spike of report 300, 15 s in, once 80 s have passed.
    for (int run = 0; run < 2; run++) {
        SCOPED_TRACE(run ? "after a restart" : "chosen");
        Running app;
        ASSERT_TRUE(app.Start());
        const ULONGLONG started = GetTickCount64();
        ChoosePlotItem(app, 2);
        HWND plot = WaitForPlot(app, L"Plot of Spiky: CUSTOM VALUE1");
        ASSERT_TRUE(plot);
        HWND chart = GetDlgItem(plot, 1110);
        RECT main;
        GetWindowRect(app.window, &main);
        SetWindowPos(plot, nullptr, 0, main.bottom + 10, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        if (run == 0) {
            // With no stored span, the chart shows 60 seconds.
            EXPECT_EQ(60, SpanOf(chart)) << "a minute when none was chosen";
            SetForegroundWindow(plot);
            MouseAt(PointIn(chart, 0.5, 0.5), {{MOUSEEVENTF_RIGHTDOWN, 0}, {MOUSEEVENTF_RIGHTUP, 0}});
            ASSERT_TRUE(WaitForMenu());
            // The third of the spans: ten minutes.
            Keys({{VK_DOWN, true}, {VK_DOWN, false}, {VK_DOWN, true}, {VK_DOWN, false}, {VK_DOWN, true}, {VK_DOWN, false},
                  {VK_RETURN, true}, {VK_RETURN, false}});
            for (int i = 0; i < 100 && SpanOf(chart) != 600; i++) Sleep(50);
            EXPECT_EQ(600, SpanOf(chart));
            PostMessageW(app.window, WM_COMMAND, 1000, 0);
            EXPECT_EQ(0, app.program.WaitForExit());
            continue;
        }
        EXPECT_EQ(600, SpanOf(chart)) << "a new plot after a restart";
        // All of it on the screen, for the pixels below.
        SetWindowPos(plot, HWND_TOP, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
        // The spike is more than a minute old, and the line has a thousand samples or more
        // to every pixel column's one.
        while (GetTickCount64() - started < 80000) Sleep(500);
        SetForegroundWindow(plot);
        Sleep(500);
        RECT client;
        GetClientRect(chart, &client);
        // The spike must reach the top quarter and the zeros the bottom quarter, over more than 40
        // columns.
        LineExtent line = FindLine(chart, 0x1F77B4);
        printf("the line's pixels: rows %d to %d of %d, columns %d to %d\n", line.top, line.bottom, (int)client.bottom,
               line.left, line.right);
        EXPECT_LT(line.top, client.bottom / 4) << "the spike reaches the top";
        EXPECT_GT(line.bottom, client.bottom * 3 / 4) << "the zeros lie at the bottom";
        EXPECT_GT(line.right - line.left, 40) << "the zeros of more than a minute beside it";
        std::string bits;
        std::wstring text = CopyChart(plot, bits);
        // The copy must hold the spike's sample of 100, and more than 70 s from first to last.
        EXPECT_NE(std::wstring::npos, text.find(L",CUSTOM VALUE1,100\r\n")) << "the spike's sample";
        double first = 0, last = 0;
        CopiedTimes(text, first, last);
        EXPECT_GT(last - first, 70) << "more than a minute of samples";
        PostMessageW(app.window, WM_COMMAND, 1000, 0);
        EXPECT_EQ(0, app.program.WaitForExit());
    }
    RegDeleteKeyValueW(HKEY_CURRENT_USER, PlacementKey, L"Plot Span");
}

TEST(Plot, TheWheelAndKeysZoomAPausedChartAroundThePointerAndTheLegendReadsTheSampleThere)
{
    // Each report's number is its count: a sample's value says which it is.
    UseScenario("sensor {6C000056-1111-2222-3333-444444444444}\nname \"Steps\"\ninterval 100\n"
                "value SENSOR_DATA_TYPE_CUSTOM_VALUE1 r8 counter 0 1\n");
    Running app;
    ASSERT_TRUE(app.Start());
    ChoosePlotItem(app, 2);
    HWND plot = WaitForPlot(app, L"Plot of Steps: CUSTOM VALUE1");
    ASSERT_TRUE(plot);
    HWND chart = GetDlgItem(plot, 1110);
    RECT main;
    GetWindowRect(app.window, &main);
    SetWindowPos(plot, nullptr, 0, main.bottom + 10, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    // Twenty seconds of samples, ten a second.
    Sleep(20000);

    SetForegroundWindow(plot);
    const POINT pointer = PointIn(chart, 0.85, 0.6);  // some seconds before the right edge
    MouseAt(pointer, {{MOUSEEVENTF_LEFTDOWN, 0}, {MOUSEEVENTF_LEFTUP, 0}});
    Keys({{VK_SPACE, true}, {VK_SPACE, false}});
    Sleep(500);
    std::string bits;
    double first = 0, last = 0;
    CopiedTimes(CopyChart(plot, bits), first, last);
    EXPECT_GT(last - first, 15) << "twenty seconds of samples";
    MouseAt(pointer, {});
    Sleep(500);
    const std::wstring before = LegendOf(chart);
    ASSERT_EQ(0u, before.find(L"CUSTOM VALUE1 = ")) << ::testing::PrintToString(before);
    ASSERT_NE(std::wstring::npos, before.find(L" at ")) << "the sample at the cursor: " << ::testing::PrintToString(before);

    // Fifteen notches in: a thirtieth of the minute, the pointer's time where it was.
    for (int i = 0; i < 15; i++) MouseAt(pointer, {{MOUSEEVENTF_WHEEL, WHEEL_DELTA}});
    Sleep(500);
    const std::wstring zoomed = LegendOf(chart);
    printf("the legend before zooming: %ls; zoomed: %ls\n", before.c_str(), zoomed.c_str());
    std::wstring text = CopyChart(plot, bits);
    CopiedTimes(text, first, last);
    printf("zoomed, the samples copied run from %.4f to %.4f s\n", first, last);
    // Fifteen notches must leave between 1 and 2.5 s of samples in the copy: a thirtieth of sixty
    // seconds is 2.
    EXPECT_LT(last - first, 2.5) << "the copy follows the zoom";
    EXPECT_GT(last - first, 1.0);
    // The legend's value at its time is a sample shown and copied: "3.2,CUSTOM VALUE1,32".
    size_t equals = zoomed.find(L" = "), at = zoomed.find(L" at ");
    ASSERT_TRUE(equals != std::wstring::npos && at != std::wstring::npos) << ::testing::PrintToString(zoomed);
    // `value` is the text between " = " and " at ", `time` the text between " at " and the last "
    // s". The copy must hold the line "time,CUSTOM VALUE1,value". Each sample's value is its
    // count, so the value under the pointer may move by 3 at most.
    std::wstring value = zoomed.substr(equals + 3, at - equals - 3);
    std::wstring time = zoomed.substr(at + 4, zoomed.rfind(L" s") - at - 4);
    EXPECT_NE(std::wstring::npos, text.find(L"\r\n" + time + L",CUSTOM VALUE1," + value + L"\r\n"))
        << ::testing::PrintToString(zoomed);
    EXPECT_NEAR(wcstod(before.c_str() + before.find(L" = ") + 3, nullptr), wcstod(value.c_str(), nullptr), 3.0)
        << "the pointer's time stayed where it was";

    // A double click shows the whole span again.
    MouseAt(pointer, {{MOUSEEVENTF_LEFTDOWN, 0}, {MOUSEEVENTF_LEFTUP, 0}, {MOUSEEVENTF_LEFTDOWN, 0}, {MOUSEEVENTF_LEFTUP, 0}});
    Sleep(500);
    CopiedTimes(CopyChart(plot, bits), first, last);
    EXPECT_GT(last - first, 15) << "the whole span again";

    // Keys: + twice zooms to a quarter (15 s) around the cursor, Left moves the view back
    // by a tenth of it, Home shows the whole span.
    Keys({{VK_ADD, true}, {VK_ADD, false}, {VK_ADD, true}, {VK_ADD, false}});
    Sleep(300);
    double quarterFirst = 0, quarterLast = 0;
    CopiedTimes(CopyChart(plot, bits), quarterFirst, quarterLast);
    EXPECT_LT(quarterLast - quarterFirst, 15.1) << quarterFirst << " to " << quarterLast;
    Keys({{VK_LEFT, true}, {VK_LEFT, false}});
    Sleep(300);
    CopiedTimes(CopyChart(plot, bits), first, last);
    // Zoomed to 15 s, Left moves back a tenth of it, 1.5 s, so the last time must be quarterLast -
    // 1.5 within 0.3.
    EXPECT_NEAR(quarterLast - 1.5, last, 0.3) << "a tenth of 15 s back";
    Keys({{VK_HOME, true}, {VK_HOME, false}});
    Sleep(300);
    CopiedTimes(CopyChart(plot, bits), first, last);
    EXPECT_GT(last - first, 19) << "the whole span again";

    PostMessageW(app.window, WM_COMMAND, 1000, 0);
    EXPECT_EQ(0, app.program.WaitForExit());
}
