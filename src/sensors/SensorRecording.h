// A recording of every data report of every sensor into a comma-separated file, for as
// long as it runs, sensors that arrive meanwhile included.
#pragma once

#include <windows.h>

#include <memory>
#include <unordered_map>

#include "common/CsvRecorder.h"
#include "common/WideString.h"
#include "platform/KernelObjects.h"
#include "sensors/ReportFeed.h"
#include "sensors/ReportLines.h"

class SensorRecording : public ReportFeed::Listener {
public:
    explicit SensorRecording(ReportFeed& feed);
    ~SensorRecording() override;
    SensorRecording(const SensorRecording&) = delete;
    SensorRecording& operator=(const SensorRecording&) = delete;

    // Creates the file at `path` and starts recording from the feed. `window` gets `failed`
    // posted when a write fails. Answers 1, or 0 with the system's error in `error`.
    int Start(const wchar_t* path, HWND window, UINT failed, DWORD& error);
    // The same onto a sink of the caller's (standard output), which the recording then
    // owns; `name` stands for it where a path would.
    int StartWith(CsvRecorder::Sink* sink, const wchar_t* name, HWND window, UINT failed, DWORD& error);
    // Records only the sensors `chosen` answers true for (asked on the platform's threads,
    // for every report); all of them when none is given. Set before Start.
    typedef bool (*Choice)(const SensorRecord* record, void* user);
    void Choose(Choice chosen, void* user)
    {
        m_chosen = chosen;
        m_chosenUser = user;
    }
    // Leaves the feed, writes what is queued and closes the file. Answers 1 when every
    // write succeeded, else 0 with the reason in Failure(): ERROR_TIMEOUT when the writer
    // did not end within `milliseconds` (with `whileMoving`: `milliseconds` without a byte
    // going out). It is then left to finish on its own while the process lives, and the
    // recording is over for this object; its counts stay as they were then.
    int Stop(DWORD milliseconds = INFINITE, bool whileMoving = false);

    bool Recording() const { return m_running; }
    const wchar_t* Path() const { return m_path; }
    LONGLONG Written() const { return m_timedOut ? m_writtenLeft : m_recorder ? m_recorder->Written() : 0; }
    LONGLONG Dropped() const { return m_timedOut ? m_droppedLeft : m_recorder ? m_recorder->Dropped() : 0; }
    // After a failed write: the file may end in part of a row.
    bool CutShort() const { return m_timedOut || (m_recorder && m_recorder->CutShort()); }
    DWORD Failure() const { return m_timedOut ? (DWORD)ERROR_TIMEOUT : m_recorder ? m_recorder->Failure() : 0; }

    void OnReport(SensorRecord* record, ISensorDataReport* report, const FILETIME& arrival) override;
    void OnRelease(SensorRecord* record) override;

private:
    // The lines of one sensor, made on whichever platform thread reports it.
    struct SensorLines {
        CriticalSectionHolder lock;
        ReportFormatter formatter;
        std::string lines;  // filled with each report's lines, handed over, filled again
    };
    SensorLines* LinesOf(SensorRecord* record);

    ReportFeed& m_feed;
    std::unique_ptr<CsvRecorder> m_recorder;
    ReadWriteLock m_sensorsLock;
    std::unordered_map<SensorRecord*, std::unique_ptr<SensorLines>> m_sensors;  // guarded by m_sensorsLock
    WideString m_path;
    bool m_running;
    bool m_timedOut;
    LONGLONG m_writtenLeft;  // the counts of a recorder left to its writer
    LONGLONG m_droppedLeft;
    Choice m_chosen;
    void* m_chosenUser;
};
