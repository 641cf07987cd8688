#include "app/PropertiesWindow.h"

#include "app/CopyText.h"
#include "app/Endpoints.h"
#include "app/Resources.h"
#include "ui/Clipboard.h"
#include "ui/ContextMenu.h"
#include "ui/Placement.h"

namespace {

const UINT_PTR RefreshTimer = 1;
const UINT RefreshInterval = 1000;  // a change the sensor did not report shows within this
const UINT CopyCommand = 1;
const UINT CopyAllCommand = 2;
const UINT ResetCommand = 3;

bool SameRows(const std::vector<DetailRow>& a, const std::vector<DetailRow>& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (!a[i].name.Equals(b[i].name) || !a[i].text.Equals(b[i].text)) return false;
    return true;
}

bool SameNames(const std::vector<DetailRow>& a, const std::vector<DetailRow>& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (!a[i].name.Equals(b[i].name)) return false;
    return true;
}

}  // namespace

std::wstring DetailRowsText(const std::vector<DetailRow>& rows, int only)
{
    std::wstring text;
    for (size_t i = 0; i < rows.size(); i++) {
        if (only >= 0 && (size_t)only != i) continue;
        text += ClipboardCell(rows[i].name.Text());
        text += L'\t';
        text += ClipboardCell(rows[i].text.Text());
        text += L"\r\n";
    }
    return text;
}

PropertiesWindow::PropertiesWindow(const GUID& id, const wchar_t* name, SensorSource source, void* user,
                                   ReportFeed& feed)
    : m_id(id), m_source(source), m_user(user), m_cascade(0), m_connected(false), m_titled(false), m_feed(feed),
      m_health(id, feed.Names()), m_listening(false), m_intervalShown(false), m_detailRows(0)
{
    m_name.Assign(name);
}

PropertiesWindow::~PropertiesWindow()
{
    if (m_listening) m_feed.Remove(&m_health);
    m_tree.Detach();
}

HWND PropertiesWindow::Open(HINSTANCE instance, HWND owner, int cascade)
{
    m_cascade = cascade;
    return CreateModeless(instance, IDD_PROPERTIES, DialogFlags::Modeless, owner);
}

int PropertiesWindow::OnInitDialog()
{
    SetIcons(IDI_APPLICATION_ICON);
    m_tree.AttachTreeList(Item(IDC_PROPERTY_TREE), m_instance, TreeListFlags::StaticHeader);
    m_tree.Hooks().keyDown = TreeKeyDown;
    m_tree.Hooks().displayInfo = RowText;
    m_tree.Hooks().user = this;
    m_tree.AddColumn(L"Property", 0, 190, 0);
    m_tree.AddColumn(L"Value", 1, 280, 0);
    SendDlgItemMessageW(m_window, IDC_INTERVAL, EM_SETLIMITTEXT, 32, 0);
    m_frame.SetUp(*this, m_api,
                  {{IDC_PROPERTY_TREE, AnchorFlags::StretchWidth | AnchorFlags::StretchHeight},
                   {IDC_INTERVAL_LABEL, AnchorFlags::FollowBottom},
                   {IDC_INTERVAL, AnchorFlags::FollowBottom},
                   {IDC_SET_INTERVAL, AnchorFlags::FollowBottom},
                   {IDC_INTERVAL_ANSWER, AnchorFlags::FollowBottom | AnchorFlags::StretchWidth}},
                  200, 120, HKEY_CURRENT_USER, ORVANE_REGISTRY_KEY, L"Properties");
    CascadeWindow(m_window, m_cascade);
    m_feed.Add(&m_health);
    m_listening = true;
    Refresh();
    SetTimer(m_window, RefreshTimer, RefreshInterval, nullptr);
    ShowWindow(m_window, SW_SHOW);
    return 1;
}

int PropertiesWindow::CanClose(INT_PTR)
{
    KillTimer(m_window, RefreshTimer);
    if (m_listening) m_feed.Remove(&m_health);
    m_listening = false;
    m_frame.Save();
    m_tree.Detach();
    return 1;
}

void PropertiesWindow::UpdateTitle()
{
    WideString title;
    title.Assign(m_name);
    if (!m_connected) title.Append(L" (Not connected)");
    SetText(title);
}

void PropertiesWindow::Refresh()
{
    ISensor* sensor = m_source ? m_source(m_id, m_user) : nullptr;
    bool connected = sensor != nullptr;
    if (sensor) {
        DWORD interval = 0, minimum = 0;
        ReadReportIntervals(sensor, interval, minimum);
        m_health.SetIntervals(interval, minimum);
        // The box starts with the interval the sensor reports at, once it tells one.
        if (!m_intervalShown && interval) {
            m_intervalShown = true;
            if (GetWindowTextLengthW(Item(IDC_INTERVAL)) == 0) SetDlgItemInt(m_window, IDC_INTERVAL, interval, FALSE);
        }
        m_detailRows = ReadSensorDetails(sensor, m_rows, m_name.Text());
        sensor->Release();
        m_health.AppendRows(m_rows);
    }
    // A sensor that left keeps its last rows; the title and the answer line say so.
    if (connected != m_connected || !m_titled) {
        m_titled = true;
        m_connected = connected;
        EnableWindow(Item(IDC_SET_INTERVAL), connected ? TRUE : FALSE);
        // Back again: what was said while it was gone no longer holds.
        SetDlgItemTextW(m_window, IDC_INTERVAL_ANSWER, connected ? L"" : L"Not connected");
        // The title last: whoever sees it change finds the rest of the window in step.
        UpdateTitle();
    }
    if (connected) ShowRows();
}

void PropertiesWindow::ShowRows()
{
    if (!m_tree.Tree() || SameRows(m_rows, m_shown)) return;
    HWND tree = m_tree.Tree();
    if (SameNames(m_rows, m_shown)) {
        // The same rows with new figures (the measured section, every second): the tree
        // asks for its texts, so the rows that changed are only drawn again, and the view,
        // selection and menu stay as they are. Setting each text in the tree view instead
        // had it measure the row at once, at several milliseconds a row.
        size_t index = 0;
        for (HTREEITEM item = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0); item && index < m_rows.size();
             item = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, (LPARAM)item), index++)
            if (!m_rows[index].text.Equals(m_shown[index].text)) m_tree.RedrawRow(item);
        if (index == m_rows.size()) {
            m_shown = m_rows;
            ComposeShownTexts();
            return;
        }
    }
    // The selected row stays selected by its place, and the view where it was.
    int selected = -1, index = 0;
    HTREEITEM caret = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0);
    HTREEITEM top = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_FIRSTVISIBLE, 0);
    int topIndex = -1;
    for (HTREEITEM item = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0); item;
         item = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, (LPARAM)item), index++) {
        if (item == caret) selected = index;
        if (item == top) topIndex = index;
    }
    m_tree.SetRedraw(false);
    m_tree.DeleteAllRows();
    // The texts are in place before the rows: drawing them asks for them.
    m_shown = m_rows;
    ComposeShownTexts();
    HTREEITEM toSelect = nullptr, toShow = nullptr;
    for (size_t i = 0; i < m_shown.size(); i++) {
        HTREEITEM item = m_tree.InsertRow(TVI_ROOT, TVI_LAST, LPSTR_TEXTCALLBACKW, 0, 0, 0, (LPARAM)i);
        if ((int)i == selected) toSelect = item;
        if ((int)i == topIndex) toShow = item;
    }
    if (toSelect) m_tree.SelectRow(toSelect);
    if (toShow) SendMessageW(tree, TVM_SELECTITEM, TVGN_FIRSTVISIBLE, (LPARAM)toShow);
    m_tree.SetRedraw(true);
}

void PropertiesWindow::ComposeShownTexts()
{
    // Assigned in place: the texts keep their buffers from second to second.
    m_shownTexts.resize(m_shown.size());
    for (size_t i = 0; i < m_shown.size(); i++) {
        m_shownTexts[i].Assign(m_shown[i].name);
        m_shownTexts[i].Append(CellSeparator);
        m_shownTexts[i].Append(m_shown[i].text);
    }
}

void PropertiesWindow::RowText(NMTVDISPINFOW* request, void* self)
{
    const PropertiesWindow* window = static_cast<const PropertiesWindow*>(self);
    TVITEMW& item = request->item;
    if (!(item.mask & TVIF_TEXT)) return;
    size_t index = (size_t)item.lParam;
    const wchar_t* text = index < window->m_shownTexts.size() ? window->m_shownTexts[index].Text() : nullptr;
    if (!text) text = L"";
    if (item.pszText && item.cchTextMax > 0) {
        size_t room = (size_t)item.cchTextMax - 1, length = wcslen(text);
        if (length > room) length = room;
        memcpy(item.pszText, text, length * sizeof(wchar_t));
        item.pszText[length] = L'\0';
    }
    // A text longer than the tree's buffer is taken from ours.
    item.pszText = const_cast<wchar_t*>(text);
}

void PropertiesWindow::SetInterval()
{
    // The whole text, however long: a pasted or set text is not held to the box's limit,
    // and a part of it could be another number.
    HWND box = Item(IDC_INTERVAL);
    int length = GetWindowTextLengthW(box);
    WideString typed;
    if (wchar_t* buffer = typed.Buffer(length + 1)) {
        buffer[0] = L'\0';
        GetWindowTextW(box, buffer, length + 1);
        typed.SyncLength();
    }
    DWORD milliseconds = 0;
    WideString answer;
    // Checked before anything is sent.
    if (!ParseReportInterval(typed, milliseconds, answer)) {
        SetDlgItemTextW(m_window, IDC_INTERVAL_ANSWER, answer);
        SendDlgItemMessageW(m_window, IDC_INTERVAL, EM_SETSEL, 0, -1);
        SetFocus(Item(IDC_INTERVAL));
        return;
    }
    ISensor* sensor = m_source ? m_source(m_id, m_user) : nullptr;
    if (!sensor) {
        Refresh();
        return;
    }
    SetReportInterval(sensor, milliseconds, answer);
    sensor->Release();
    SetDlgItemTextW(m_window, IDC_INTERVAL_ANSWER, answer);
    Refresh();
}

int PropertiesWindow::CaretRow()
{
    HWND tree = m_tree.Tree();
    HTREEITEM caret = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0);
    if (!caret) return -1;
    int index = 0;
    for (HTREEITEM item = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0); item && item != caret;
         item = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, (LPARAM)item))
        index++;
    return index;
}

void PropertiesWindow::CopyRows(bool all)
{
    int only = -1;
    if (!all) {
        only = CaretRow();
        if (only < 0) return;
    }
    std::wstring text = DetailRowsText(m_shown, only);
    if (!text.empty()) PutTextOnClipboard(m_window, text);
}

void PropertiesWindow::TreeKeyDown(WORD key, void* self)
{
    if (key == 'C' && (GetKeyState(VK_CONTROL) & 0x8000) && !(GetKeyState(VK_MENU) & 0x8000))
        static_cast<PropertiesWindow*>(self)->CopyRows(false);
}

int PropertiesWindow::OnCommand(int id, WPARAM wParam, LPARAM lParam)
{
    if (id == IDC_SET_INTERVAL || id == IDOK) {
        SetInterval();
        return 1;
    }
    return DialogBase::OnCommand(id, wParam, lParam);
}

INT_PTR PropertiesWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (m_frame.Handle(message, wParam, lParam)) return 1;
    switch (message) {
    case WM_NOTIFY: {
        LRESULT result = 0;
        if (m_tree.HandleNotify(m_window, wParam, (NMHDR*)lParam, &result)) return (INT_PTR)result;
        break;
    }
    case WM_CONTEXTMENU:
        if ((HWND)wParam == m_tree.Tree()) {
            POINT point = m_tree.ContextMenuPoint(lParam);
            HTREEITEM caret = (HTREEITEM)SendMessageW(m_tree.Tree(), TVM_GETNEXTITEM, TVGN_CARET, 0);
            UINT command = TrackContextMenu(m_window, point,
                                            {{CopyCommand, L"Copy", caret != nullptr},
                                             {CopyAllCommand, L"Copy All", true},
                                             {0, nullptr, true},
                                             {ResetCommand, L"Reset", caret != nullptr && CaretRow() >= (int)m_detailRows}});
            if (command == ResetCommand) {
                // The report figures start again from now.
                m_health.Reset();
                Refresh();
            } else if (command) {
                CopyRows(command == CopyAllCommand);
            }
            return 1;
        }
        break;
    case WM_TIMER:
        if (wParam == RefreshTimer) {
            Refresh();
            return 1;
        }
        break;
    default:
        break;
    }
    return DialogBase::OnMessage(message, wParam, lParam);
}
