// The main window's recording: "Record to File..." asks for a file and starts, "Stop
// Recording" ends it, a status beside Exit counts the rows while it runs, and a write that
// fails ends it with a message that names the cause.
#pragma once

#include <windows.h>

#include "app/Recording.h"
#include "sensors/ReportFeed.h"

// Posted to the owner by the recording when a write failed.
const UINT RecordingFailedMessage = 0x8002;

class RecordingControl {
public:
    explicit RecordingControl(ReportFeed& feed) : m_recording(feed), m_owner(nullptr), m_status(nullptr) {}
    RecordingControl(const RecordingControl&) = delete;
    RecordingControl& operator=(const RecordingControl&) = delete;

    // Makes the status line (control `statusId`) in `owner`, at `status` in dialog units.
    void Create(HWND owner, HINSTANCE instance, int statusId, RECT status);
    bool Recording() const { return m_recording.Recording(); }
    const SensorRecording& Current() const { return m_recording; }

    // Asks for a file, offering a new name in the folder of the last recording (else the
    // user's documents), and starts.
    void Choose();
    // Starts recording to `path` without asking; a file that cannot be made is told.
    int RecordTo(const wchar_t* path);
    // Waits at most `milliseconds` for the last writes; a failure is told to the user.
    // `tell` false: a failure is not told (the session ends, and a message would hold it up).
    void Stop(DWORD milliseconds = INFINITE, bool tell = true);
    // The owner's messages that are the recording's: 1 when it was one.
    int HandleMessage(UINT message, WPARAM wParam);

private:
    void ShowStatus();

    SensorRecording m_recording;
    HWND m_owner;
    HWND m_status;
};
