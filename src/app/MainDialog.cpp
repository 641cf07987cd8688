#include "app/MainDialog.h"

#include <string.h>

#include <new>
#include <utility>
#include <vector>

#include <commctrl.h>

#include "app/Endpoints.h"
#include "app/Resources.h"
#include "app/SensorTree.h"
#include "common/StartMarks.h"
#include "common/Timing.h"
#include "crash/CrashReporter.h"
#include "sensors/ValueNumber.h"
#include "sysinfo/WindowsVersion.h"
#include "ui/Clipboard.h"
#include "ui/ContextMenu.h"

void ReadSensorSnapshots(SensorManager& manager, std::vector<SensorSnapshot>& sensors)
{
    // Built in place: strings are neither moved nor copied twice, and those already there
    // are assigned, keeping their buffers.
    SensorRecord* first = manager.EnumerateSensors();
    size_t count = 0;
    for (SensorRecord* record = first; record; record = SensorManager::Next(record)) count++;
    sensors.resize(count);
    size_t index = 0;
    for (SensorRecord* record = first; record; record = SensorManager::Next(record)) {
        SensorSnapshot& snapshot = sensors[index++];
        snapshot.id = record->id;
        snapshot.name.Assign(record->friendlyName);
        record->Lock();
        SensorField* fields = manager.ReadFields(record, nullptr);
        size_t values = 0;
        for (SensorField* field = fields; field; field = LockedList<SensorField>::Next(field)) values++;
        snapshot.fieldNames.resize(values);
        snapshot.fieldTexts.resize(values);
        snapshot.fieldNumeric.resize(values);
        size_t value = 0;
        for (SensorField* field = fields; field; field = LockedList<SensorField>::Next(field), value++) {
            snapshot.fieldNames[value].Assign(field->name);
            snapshot.fieldTexts[value].Assign(field->valueText);
            double number = 0;
            snapshot.fieldNumeric[value] = ValueNumber(*(const PROPVARIANT*)&field->value, number) ? 1 : 0;
        }
        record->Unlock();
    }
}

bool RefreshDue(ULONGLONG now, ULONGLONG last)
{
    ULONGLONG difference = now - last;
    return (difference >> 32) != 0 || (DWORD)difference > 1000;
}

MainDialog::MainDialog()
    : m_mainFlags(0), m_lastRefreshPost(0), m_rebuilds(0), m_propertiesChangePosted(0), m_presencePosted(0), m_recording(m_feed),
      m_windows(m_sensors, m_feed)
{
}

namespace {

// How long closing the program waits for the recording's last writes (milliseconds).
const DWORD CloseWriterWait = 10000;
// The same at the end of the session: the system ends the process soon after the program
// answers, and holds the log-off up until then.
const DWORD SessionEndWriterWait = 2000;

}  // namespace

MainDialog::~MainDialog()
{
    // A check on its worker uses the window and the members below: it ends first.
    m_updater.Shutdown();
    m_tree.Detach();
}

bool MainDialog::TidyProgramFolder()
{
    m_recovery = m_updater.TidyFolder();
    if (!m_updater.RestoredSelf().empty()) {
        // This program's file has its former name again: it starts under that name (its
        // title, version and updates read its own file) and this one ends. Told here when
        // the folder is whole; what still waits, the program started takes on.
        if (m_recovery == Recovery::Undone) {
            std::wstring text = RecoveryNotice(m_recovery, m_updater.ProgramFolder());
            MessageBoxW(nullptr, text.c_str(), L"Orvane", MB_OK | MB_ICONINFORMATION);
        }
        if (m_updater.StartRestoredProgram()) return false;
        if (m_recovery == Recovery::Undone) m_recovery = Recovery::Nothing;  // told already
    }
    return m_recovery != Recovery::HandOver;
}

int MainDialog::OnInitDialog()
{
    MarkStart(StartStep::Dialog);
    // The user hears of an update that was put back once the window shows; one that could
    // not be put back yet is tried again while the program runs.
    if (m_recovery == Recovery::Kept)
        m_updater.RetryRecovery(m_window, UpdateUndoneMessage);
    else
        PostMessageW(m_window, UpdateUndoneMessage, (WPARAM)m_recovery, 0);
    SetIcons(IDI_APPLICATION_ICON);
    m_titleBuilder.Load(m_instance);
    m_titleBuilder.BuildTitle(L"Orvane", m_title);
    SetText(m_title);
    if (CrashReporter* reporter = CrashReporter::Instance())
        reporter->ConfigureReport(IDI_APPLICATION_ICON, ORVANE_REPORT_HOST, ORVANE_REPORT_PATH, nullptr, nullptr);
    InterlockedExchange64(&m_lastRefreshPost, 0);

    m_tree.AttachTreeList(Item(IDC_SENSOR_TREE), m_instance,
                          TreeListFlags::KeepChildrenOnCollapse | TreeListFlags::KeepImages | TreeListFlags::StaticHeader);
    m_tree.SetExtendedStyle(0x54, 0x54);
    m_tree.Hooks().keyDown = TreeKeyDown;
    m_tree.Hooks().user = this;
    m_tree.AddIcon(IDI_TREE_ROOT);
    m_tree.AddIcon(IDI_TREE_SENSOR);
    m_tree.AddIcon(IDI_TREE_VALUE);
    m_tree.AddColumn(L"Item", 0, 400, 0);
    m_tree.AddColumn(L"Value", 1, 500, 0);
    if (!(m_mainFlags & 0x1)) SetChecked(IDC_AUTO_UPDATE, 1);
    m_link.Attach(Item(IDC_WEB_LINK), ORVANE_WEB_HOST, ORVANE_HOME_PAGE, IDC_LINK_CURSOR, LinkFlags::ControlFont);
    m_recording.Create(m_window, m_instance, IDC_RECORDING_STATUS, {212, 215, 330, 229});
    m_frame.SetUp(*this, m_api,
                  {{IDC_SENSOR_TREE, AnchorFlags::StretchWidth | AnchorFlags::StretchHeight},
                   {IDC_WEB_LINK, AnchorFlags::FollowBottom},
                   {IDC_EXIT, AnchorFlags::FollowRight | AnchorFlags::FollowBottom},
                   {IDC_AUTO_UPDATE, AnchorFlags::FollowBottom},
                   {IDC_RECORDING_STATUS, AnchorFlags::FollowRight | AnchorFlags::FollowBottom}},
                  270, 150, HKEY_CURRENT_USER, ORVANE_REGISTRY_KEY, L"Main");

    m_sensors.SetCallback(SensorCallback, (UINT_PTR)this);
    m_feed.SetWindow(m_window, FeedArrivedMessage, FeedDepartedMessage);
    RouteMessages(true);
    RebuildTree();
    MarkStart(StartStep::RowsInPlace);
    WriteStartMarks();
    wchar_t signerKey[80] = {0};
    if (LoadStringW(GetModuleHandleW(nullptr), IDS_SIGNER_KEY, signerKey, 80) > 0) m_updater.RequireSigner(signerKey);
    if (!(m_mainFlags & 0x1))
        m_updater.Start(ORVANE_UPDATE_ADDRESS, m_window, HKEY_CURRENT_USER, ORVANE_REGISTRY_KEY, L"LastCheck", 0,
                        nullptr, L"1");
    return 1;
}

void MainDialog::CheckForUpdatesNow()
{
    m_updater.Start(ORVANE_UPDATE_ADDRESS, m_window, nullptr, nullptr, nullptr, 0, nullptr, L"1");
}

int MainDialog::CanClose(INT_PTR)
{
    // The sensors' windows use the sensor list: they go first.
    m_windows.CloseAll();
    // A write that hangs (a share that dropped) must not hold the program open: after a
    // while the user hears which file may be incomplete, and the window goes.
    m_recording.Stop(m_sessionEnding ? SessionEndWriterWait : CloseWriterWait, !m_sessionEnding);
    RouteMessages(false);
    m_frame.Save();
    m_tree.Detach();
    m_sensors.ReleaseSensors();
    return 1;
}

int MainDialog::OnCommand(int id, WPARAM wParam, LPARAM lParam)
{
    if (id == IDC_EXIT) {
        Close(0);
        return 1;
    }
    if (id == IDC_AUTO_UPDATE) {
        if (IsChecked(IDC_AUTO_UPDATE)) {
            m_mainFlags &= ~0x1u;
            CheckForUpdatesNow();
        } else {
            m_mainFlags |= 0x1;
        }
        return 1;
    }
    return DialogBase::OnCommand(id, wParam, lParam);
}

INT_PTR MainDialog::OnMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (m_frame.Handle(message, wParam, lParam) || m_recording.HandleMessage(message, wParam)) return 1;
    switch (message) {
    case WM_NOTIFY: {
        LRESULT result = 0;
        if (m_tree.HandleNotify(m_window, wParam, (NMHDR*)lParam, &result)) return (INT_PTR)result;
        break;
    }
    case WM_CONTEXTMENU:
        if ((HWND)wParam == m_tree.Tree()) {
            ShowContextMenu(m_tree.ContextMenuPoint(lParam));
            return 1;
        }
        break;
    case PropertiesChangedMessage:
        InterlockedExchange(&m_propertiesChangePosted, 0);
        m_windows.RefreshProperties();
        return 1;
    case FeedArrivedMessage:
        m_feed.SensorArrived();
        return 1;
    case FeedDepartedMessage:
        m_feed.SensorsDeparted();
        return 1;
    case PresenceMessage:
        // A sensor left or came: its window says so now, with no wait for the next rebuild.
        InterlockedExchange(&m_presencePosted, 0);
        m_windows.SensorsCameOrWent();
        return 1;
    case WM_TIMER:
        RebuildTree();
        return 1;
    case RefreshMessage:
        RebuildTree();
        return 1;
    case WM_QUERYENDSESSION:
        // The session may end as soon as every program has answered: an installation that
        // moves files ends, or is put back, before this one answers. (The update check ends
        // with it, also when the log-off is then called off; later checks run again.)
        m_updater.Shutdown();
        SetWindowLongPtrW(m_window, DWLP_MSGRESULT, TRUE);
        return 1;
    case WM_ENDSESSION:
        // The process may be ended at any moment after this answer: the program closes now,
        // as at a normal close (the recording's file ends whole, the windows' places are
        // kept).
    {
        HWND window = m_window;
        if (wParam) {
            m_sessionEnding = true;
            Close(0);
        } else {
            m_updater.Resume();  // called off: the program runs on as before
        }
        SetWindowLongPtrW(window, DWLP_MSGRESULT, 0);
        return 1;
    }
    case UpdateUndoneMessage: {
        Recovery recovery = (Recovery)wParam;
        std::wstring text = RecoveryNotice(recovery, m_updater.ProgramFolder());
        if (!text.empty())
            MessageBoxW(m_window, text.c_str(), L"Orvane",
                        MB_OK | (recovery == Recovery::Undone ? MB_ICONINFORMATION : MB_ICONWARNING));
        // Put back while it ran, this program's own file has its former name again: it
        // starts under that name and this one ends (not while the session ends). A check of
        // this one ends first; should the start fail, checks run on as before.
        if (lParam && !m_sessionEnding && IsWindow(m_window)) {
            m_updater.Shutdown();
            if (m_updater.StartRestoredProgram())
                Close(0);
            else
                m_updater.Resume();
        }
        return 1;
    }
    default:
        break;
    }
    return DialogBase::OnMessage(message, wParam, lParam);
}

int MainDialog::SensorCallback(int kind, SensorRecord*, UINT_PTR userData)
{
    MainDialog* dialog = (MainDialog*)userData;
    bool presence = kind == SensorEntered || kind == SensorLeft;
    if (presence && dialog->m_window && !InterlockedExchange(&dialog->m_presencePosted, 1))
        PostMessageW(dialog->m_window, PresenceMessage, 0, 0);
    // A state or a property changed: the sensors' windows read their sensors anew, once
    // however many changes come before they do.
    if ((kind == StateChanged || kind == SensorEvent) && dialog->m_window &&
        !InterlockedExchange(&dialog->m_propertiesChangePosted, 1))
        PostMessageW(dialog->m_window, PropertiesChangedMessage, 0, 0);
    if (kind != DataUpdated && kind != SensorEntered && kind != 2) return 0;
    LONGLONG last = InterlockedCompareExchange64(&dialog->m_lastRefreshPost, 0, 0);
    if (!RefreshDue(TickCount64(), (ULONGLONG)last)) return 0;
    // Of several event threads that find a refresh due at the same moment only the one
    // that moves the time on posts.
    if (InterlockedCompareExchange64(&dialog->m_lastRefreshPost, (LONGLONG)TickCount64(), last) != last) return 0;
    HWND window = dialog->m_window;
    if (window) PostMessageW(window, RefreshMessage, 0, 0);
    return 0;
}

namespace {

// The text that identifies a row across rebuilds: up to its first cell separator or span marker.
void RowKey(TreeList& tree, HTREEITEM item, WideString& key)
{
    wchar_t text[MAX_PATH + 1] = L"";
    key.Clear();
    if (item && tree.GetItem(item, text, nullptr, nullptr, nullptr, nullptr)) SelectionKey(text, key);
}

HTREEITEM NextInOrder(HWND tree, HTREEITEM item)
{
    HTREEITEM child = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD, (LPARAM)item);
    if (child) return child;
    while (item) {
        HTREEITEM next = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, (LPARAM)item);
        if (next) return next;
        item = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_PARENT, (LPARAM)item);
    }
    return nullptr;
}

}  // namespace

void MainDialog::RememberView(WideString& key, WideString& parentKey, int& ordinal)
{
    HWND tree = m_tree.Tree();
    ordinal = -1;
    HTREEITEM first = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_FIRSTVISIBLE, 0);
    if (!first) return;
    RowKey(m_tree, first, key);
    RowKey(m_tree, (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_PARENT, (LPARAM)first), parentKey);
    ordinal = 0;
    for (HTREEITEM item = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0); item && item != first;
         item = NextInOrder(tree, item))
        ordinal++;
}

void MainDialog::RestoreView(const WideString& key, const WideString& parentKey, int ordinal)
{
    if (ordinal <= 0) return;
    HWND tree = m_tree.Tree();
    HTREEITEM byOrdinal = nullptr;
    int position = 0;
    WideString rowKey, rowParent;
    for (HTREEITEM item = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0); item;
         item = NextInOrder(tree, item), position++) {
        if (position == ordinal) byOrdinal = item;
        RowKey(m_tree, item, rowKey);
        if (!rowKey.Equals(key)) continue;
        RowKey(m_tree, (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_PARENT, (LPARAM)item), rowParent);
        if (rowParent.Equals(parentKey)) {
            SendMessageW(tree, TVM_SELECTITEM, TVGN_FIRSTVISIBLE, (LPARAM)item);
            return;
        }
    }
    if (byOrdinal) SendMessageW(tree, TVM_SELECTITEM, TVGN_FIRSTVISIBLE, (LPARAM)byOrdinal);
}

void MainDialog::IdentifySelectedRow(RowIdentity& identity)
{
    HWND tree = m_tree.Tree();
    identity = RowIdentity();
    HTREEITEM item = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0);
    if (!item) return;
    HTREEITEM parent = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_PARENT, (LPARAM)item);
    HTREEITEM sensor = nullptr;
    if (!parent) {
        identity.level = 0;
        return;
    }
    if (!SendMessageW(tree, TVM_GETNEXTITEM, TVGN_PARENT, (LPARAM)parent)) {
        identity.level = 1;
        sensor = item;
    } else {
        identity.level = 2;
        sensor = parent;
        RowKey(m_tree, item, identity.valueName);
    }
    RowKey(m_tree, sensor, identity.sensorName);
    identity.sensorPosition = 0;
    WideString name;
    for (HTREEITEM before = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_PREVIOUS, (LPARAM)sensor); before;
         before = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_PREVIOUS, (LPARAM)before)) {
        identity.sensorPosition++;
        RowKey(m_tree, before, name);
        if (name.Equals(identity.sensorName)) identity.namesakesBefore++;
    }
}

void MainDialog::RebuildTree()
{
    if (!m_tree.Tree()) return;
    m_rebuilds++;
    m_tree.SetRedraw(false);

    RowIdentity selected;
    IdentifySelectedRow(selected);
    WideString firstKey, firstParent;
    int firstOrdinal = -1;
    RememberView(firstKey, firstParent, firstOrdinal);
    m_tree.DeleteAllRows();

    std::vector<SensorSnapshot>& sensors = m_snapshots;
    ReadSensorSnapshots(m_sensors, sensors);
    MarkStart(StartStep::SensorsRead);
    std::vector<TreeRow>& rows = m_rows;
    BuildTreeRows(sensors, selected, sensors.empty() ? IsWindowsAtLeast(0x4000, 0) != 0 : true, rows);

    HTREEITEM parents[3] = {TVI_ROOT, nullptr, nullptr};
    HTREEITEM toSelect = nullptr;
    std::vector<HTREEITEM> sensorRows;
    for (const TreeRow& row : rows) {
        HTREEITEM item = m_tree.InsertRow(parents[row.level], TVI_LAST, row.text, row.image, row.image,
                                          row.hasChildren ? 1 : 0, 0);
        if (row.level < 2) parents[row.level + 1] = item;
        if (row.level == 1 && row.image == SensorImage) sensorRows.push_back(item);
        if (row.select && item) toSelect = item;
    }
    if (toSelect) m_tree.SelectRow(toSelect);
    for (HTREEITEM item : sensorRows) m_tree.ExpandRow(item, TVE_EXPAND);
    m_tree.ExpandRow(parents[1], TVE_EXPAND);
    RestoreView(firstKey, firstParent, firstOrdinal);

    m_tree.SetRedraw(true);
}

namespace {

const UINT CopyCommand = 1;
const UINT CopyAllCommand = 2;
const UINT PropertiesCommand = 3;
const UINT RecordCommand = 4;
const UINT PlotCommand = 5;

}  // namespace

void MainDialog::TreeKeyDown(WORD key, void* self)
{
    if (key == 'C' && (GetKeyState(VK_CONTROL) & 0x8000) && !(GetKeyState(VK_MENU) & 0x8000))
        static_cast<MainDialog*>(self)->CopySelected();
}

void MainDialog::ShowContextMenu(POINT screen)
{
    std::vector<MenuItem> items = {{CopyCommand, L"Copy", true},
                                   {CopyAllCommand, L"Copy All", true},
                                   {0, nullptr, true},
                                   {RecordCommand, m_recording.Recording() ? L"Stop Recording" : L"Record to File...", true},
                                   {PlotCommand, L"Plot", CanPlot()},
                                   {0, nullptr, true},
                                   {PropertiesCommand, L"Properties\tAlt+Enter", SelectedSensor() >= 0}};
    UINT command = TrackContextMenu(m_window, screen, items);
    if (command == CopyCommand) CopySelected();
    if (command == CopyAllCommand) CopyAll();
    if (command == PropertiesCommand) ShowProperties();
    if (command == PlotCommand) ShowPlot();
    if (command == RecordCommand) {
        if (m_recording.Recording())
            m_recording.Stop();
        else
            m_recording.Choose();
    }
}

int MainDialog::PreTranslate(MSG& message)
{
    // Alt+Enter on the tree opens the selected sensor's window (and its character, which
    // the tree would only beep at, goes too).
    if (message.hwnd == m_tree.Tree() && message.wParam == VK_RETURN) {
        if (message.message == WM_SYSKEYDOWN) {
            ShowProperties();
            return 1;
        }
        if (message.message == WM_SYSCHAR) return 1;
    }
    return DialogBase::PreTranslate(message);
}

int MainDialog::SelectedSensor()
{
    RowIdentity identity;
    IdentifySelectedRow(identity);
    if (identity.level < 1) return -1;
    return FindSensor(m_snapshots, identity);
}

void MainDialog::ShowProperties()
{
    int index = SelectedSensor();
    if (index < 0) return;
    const SensorSnapshot& sensor = m_snapshots[(size_t)index];
    m_windows.ShowProperties(m_instance, m_window, sensor.id, sensor.name);
}

bool MainDialog::SelectedPlot(int& sensor, int& value)
{
    RowIdentity identity;
    IdentifySelectedRow(identity);
    sensor = identity.level >= 1 ? FindSensor(m_snapshots, identity) : -1;
    value = -1;
    if (sensor < 0) return false;
    const SensorSnapshot& snapshot = m_snapshots[(size_t)sensor];
    bool any = false;
    for (size_t i = 0; i < snapshot.fieldNames.size() && i < snapshot.fieldNumeric.size(); i++) {
        if (!snapshot.fieldNumeric[i]) continue;
        if (identity.level == 2 && snapshot.fieldNames[i].Equals(identity.valueName)) value = (int)i;
        any = true;
    }
    // A value row plots that value when it has a number; a sensor row all its numbers.
    return identity.level == 2 ? value >= 0 : any;
}

bool MainDialog::CanPlot()
{
    int sensor = -1, value = -1;
    return SelectedPlot(sensor, value);
}

void MainDialog::ShowPlot()
{
    int sensor = -1, value = -1;
    if (!SelectedPlot(sensor, value)) return;
    const SensorSnapshot& snapshot = m_snapshots[(size_t)sensor];
    m_windows.ShowPlot(m_instance, m_window, snapshot.id, snapshot.name,
                       value >= 0 ? snapshot.fieldNames[(size_t)value].Text() : L"");
}

int MainDialog::OpenPlot(const GUID& id, const wchar_t* name, const wchar_t* only)
{
    return m_windows.OpenPlot(m_instance, m_window, id, name, only);
}

int MainDialog::RecordTo(const wchar_t* path)
{
    return m_recording.RecordTo(path);
}

void MainDialog::ReadRows(std::vector<TreeRowText>& rows, int& selected)
{
    rows.clear();
    selected = -1;
    HWND tree = m_tree.Tree();
    if (!tree) return;
    HTREEITEM caret = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0);
    std::vector<wchar_t> buffer(4096);
    // Depth first, the order the tree shows (collapsed rows included).
    HTREEITEM item = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0);
    int level = 0;
    while (item) {
        TVITEMW read;
        ZeroMemory(&read, sizeof(read));
        read.mask = TVIF_TEXT | TVIF_HANDLE;
        read.hItem = item;
        read.pszText = buffer.data();
        read.cchTextMax = (int)buffer.size();
        buffer[0] = 0;
        SendMessageW(tree, TVM_GETITEMW, 0, (LPARAM)&read);
        if (item == caret) selected = (int)rows.size();
        rows.push_back({level, buffer.data()});
        HTREEITEM next = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CHILD, (LPARAM)item);
        if (next) {
            level++;
        } else {
            while (item && !(next = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, (LPARAM)item))) {
                item = (HTREEITEM)SendMessageW(tree, TVM_GETNEXTITEM, TVGN_PARENT, (LPARAM)item);
                level--;
            }
        }
        item = next;
    }
}

void MainDialog::CopySelected()
{
    std::vector<TreeRowText> rows;
    int selected = -1;
    ReadRows(rows, selected);
    std::wstring text = CopyRowText(rows, selected);
    if (!text.empty()) PutOnClipboard(text);
}

void MainDialog::CopyAll()
{
    std::vector<TreeRowText> rows;
    int selected = -1;
    ReadRows(rows, selected);
    PutOnClipboard(CopyAllText(rows));
}

int MainDialog::PutOnClipboard(const std::wstring& text)
{
    return PutTextOnClipboard(m_window, text);
}
