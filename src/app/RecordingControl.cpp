/*
 * Ties the main window to a SensorRecording. Create makes the status control, hidden until a
 * recording starts; Choose or RecordTo starts one, and a window timer then refreshes the row count
 * every half second. The recording posts RecordingFailedMessage to the owner when a write fails,
 * and HandleMessage, through which the owner must pass its messages, turns that into Stop, which
 * kills the timer, hides the status and tells the failure. The folder of the last recording
 * started is kept in the registry for the next Choose. Create must run first, since every other
 * method uses the owner it stores.
 */
#include "app/RecordingControl.h"

#include <commdlg.h>
#include <shlobj.h>

#include "app/Endpoints.h"
#include "common/SystemErrorText.h"
#include "common/WideString.h"
#include "platform/ShellFolders.h"
#include "ui/FileDialogs.h"
#include "ui/SettingsStore.h"

namespace {

// The status of a recording is refreshed this often (milliseconds).
const UINT_PTR RecordingTimer = 2;
// Timer ID 2 on the owner window; HandleMessage tells its ticks from other timers by this ID.
const UINT RecordingStatusInterval = 500;
const wchar_t RecordingFolderValue[] = L"Recording Folder";

}  // namespace

void RecordingControl::Create(HWND owner, HINSTANCE instance, int statusId, RECT status)
{
    m_owner = owner;
    // In the free space left of Exit, shown only while recording.
    MapDialogRect(owner, &status);
    m_status = CreateWindowExW(0, L"Static", L"", WS_CHILD | SS_RIGHT | SS_CENTERIMAGE | SS_NOPREFIX, status.left,
                               status.top, status.right - status.left, status.bottom - status.top, owner,
                               (HMENU)(INT_PTR)statusId, instance, nullptr);
    // The status takes the owner's font.
    if (m_status) SendMessageW(m_status, WM_SETFONT, SendMessageW(owner, WM_GETFONT, 0, 0), 0);
}

void RecordingControl::Choose()
{
    SettingsStore settings;
    settings.Open(SettingsBackend::Registry, HKEY_CURRENT_USER, ORVANE_REGISTRY_KEY);
    WideString folder;
    settings.ReadString(RecordingFolderValue, folder, L"");
    // A folder never saved or since removed gives way to the user's documents; if that fails too,
    // the empty folder leaves the starting folder to the dialog.
    if (folder.IsEmpty() || GetFileAttributesW(folder) == INVALID_FILE_ATTRIBUTES) {
        wchar_t documents[MAX_PATH] = L"";
        folder.Assign(SpecialFolder(CSIDL_PERSONAL, documents) ? documents : L"");
    }
    SYSTEMTIME now;
    GetLocalTime(&now);
    wchar_t path[MAX_PATH * 4];
    // The dialog edits this buffer in place, starting from the offered name.
    DefaultRecordingName(now, path, MAX_PATH * 4);
    OPENFILENAMEW dialog;
    ZeroMemory(&dialog, sizeof(dialog));
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = m_owner;
    dialog.lpstrFilter = L"CSV files (*.csv)\0*.csv\0All files (*.*)\0*.*\0";
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = path;
    dialog.nMaxFile = MAX_PATH * 4;
    dialog.lpstrInitialDir = folder.IsEmpty() ? nullptr : folder.Text();
    dialog.lpstrTitle = L"Record to File";
    dialog.lpstrDefExt = L"csv";
    dialog.Flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
    if (!SaveFileDialog(dialog)) return;

    // The folder is saved only once the recording has started.
    if (!RecordTo(path)) return;
    if (dialog.nFileOffset > 0 && dialog.nFileOffset < MAX_PATH * 4) {
        // The folder without its last backslash, unless it is a drive's root.
        folder.Assign(path, dialog.nFileOffset > 3 ? dialog.nFileOffset - 1 : dialog.nFileOffset);
        settings.WriteString(RecordingFolderValue, folder);
    }
}

int RecordingControl::RecordTo(const wchar_t* path)
{
    DWORD error = 0;
    // The recording is given the owner and the message to post when a write fails.
    if (!m_recording.Start(path, m_owner, RecordingFailedMessage, error)) {
        wchar_t reason[ErrorTextCapacity];
        SystemErrorTextOrNumber(error, reason);
        WideString text;
        text.Format(L"%ls could not be created:\n%ls", path, reason);
        MessageBoxW(m_owner, text, L"Orvane", MB_OK | MB_ICONWARNING);
        return 0;
    }
    ShowStatus();
    // SW_SHOWNA shows the status without activating it.
    if (m_status) ShowWindow(m_status, SW_SHOWNA);
    SetTimer(m_owner, RecordingTimer, RecordingStatusInterval, nullptr);
    return 1;
}

void RecordingControl::Stop(DWORD milliseconds, bool tell)
{
    // Without a running recording nothing happens, so a second failure message or a second Stop
    // does no harm.
    if (!m_recording.Recording()) return;
    KillTimer(m_owner, RecordingTimer);
    // The path is taken before Stop for the failure message below.
    WideString path(m_recording.Path());
    int stopped = m_recording.Stop(milliseconds);
    if (m_status) ShowWindow(m_status, SW_HIDE);
    // A nonzero Stop means the file ended well, and nothing is told.
    if (stopped || !tell) return;
    WideString text;
    RecordingFailureText(m_recording.Failure(), path, m_recording.Written(), text);
    MessageBoxW(m_owner, text, L"Orvane", MB_OK | MB_ICONWARNING);
}

int RecordingControl::HandleMessage(UINT message, WPARAM wParam)
{
    if (message == RecordingFailedMessage) {
        // Said by Stop, which also ends the file.
        if (m_recording.Recording()) Stop();
        return 1;
    }
    if (message == WM_TIMER && wParam == RecordingTimer) {
        ShowStatus();
        return 1;
    }
    return 0;
}

void RecordingControl::ShowStatus()
{
    if (!m_status) return;
    WideString text;
    RecordingStatusText(m_recording.Written(), m_recording.Dropped(), text);
    wchar_t shown[128] = L"";
    GetWindowTextW(m_status, shown, 128);
    // The text is set only when it changed, so an unchanged count does not redraw the control
    // every tick.
    if (wcscmp(shown, text) != 0) SetWindowTextW(m_status, text);
}
