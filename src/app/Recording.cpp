#include "app/Recording.h"

#include <stdio.h>

#include <new>
#include <string>
#include <utility>

#include "common/SystemErrorText.h"
#include "sensors/ReportLines.h"

SensorRecording::SensorRecording(ReportFeed& feed)
    : m_feed(feed), m_recorder(new CsvRecorder()), m_running(false), m_timedOut(false)
{
}

SensorRecording::~SensorRecording()
{
    Stop();
}

int SensorRecording::Start(const wchar_t* path, HWND window, UINT failed, DWORD& error)
{
    error = 0;
    if (m_running) return 0;
    m_timedOut = false;
    if (!m_recorder) {
        error = ERROR_NOT_ENOUGH_MEMORY;
        return 0;
    }
    if (!m_recorder->Start(path, RecordingHeader, CsvRecorder::DefaultCapacity, error, window, failed)) return 0;
    m_path.Assign(path);
    m_running = true;
    m_feed.Add(this);
    return 1;
}

int SensorRecording::Stop(DWORD milliseconds)
{
    if (!m_running) return 1;
    // Once out of the feed no report reaches the recorder any more.
    m_feed.Remove(this);
    int result = m_recorder->Stop(milliseconds);
    if (!result && m_recorder->Failure() == ERROR_TIMEOUT) {
        // A write that hangs (a network share that went away) holds the writer: the
        // recorder is left to it, since waiting longer would hang whoever stops, and the
        // process's end takes both.
        m_recorder.release();
        m_recorder.reset(new (std::nothrow) CsvRecorder());
        m_timedOut = true;
    }
    m_sensors.clear();
    m_running = false;
    return result;
}

SensorRecording::SensorLines* SensorRecording::LinesOf(SensorRecord* record)
{
    m_sensorsLock.Read();
    auto found = m_sensors.find(record);
    SensorLines* lines = found == m_sensors.end() ? nullptr : found->second.get();
    m_sensorsLock.EndRead();
    if (lines) return lines;
    std::unique_ptr<SensorLines> made(new SensorLines());
    made->lock.Initialise();
    made->formatter.SetSensor(record->friendlyName.Text(), record->id);
    m_sensorsLock.Write();
    try {
        // Another thread may have made them meanwhile: the first made are kept.
        auto placed = m_sensors.emplace(record, std::move(made));
        lines = placed.first->second.get();
    } catch (...) {
        lines = nullptr;
    }
    m_sensorsLock.EndWrite();
    return lines;
}

void SensorRecording::OnReport(SensorRecord* record, ISensorDataReport* report, const FILETIME& arrival)
{
    if (!m_recorder || !m_recorder->Recording() || !record) return;
    SensorLines* lines = nullptr;
    try {
        lines = LinesOf(record);
    } catch (...) {
    }
    if (!lines) {
        // Without memory for the lines the report is lost as a full queue loses it: its
        // rows are counted.
        m_recorder->CountDropped((LONGLONG)ReportRowCount(report));
        return;
    }
    lines->lock.Enter();
    try {
        // A record stands for one sensor for its whole life; should its place be taken by
        // another one's, the fields follow.
        if (!IsEqualGUID(lines->formatter.Sensor(), record->id))
            lines->formatter.SetSensor(record->friendlyName.Text(), record->id);
        lines->lines.clear();
        size_t rows = lines->formatter.Append(report, arrival, m_feed.Names(), lines->lines);
        m_recorder->AddRows(lines->lines, rows);
    } catch (...) {
        lines->lines.clear();
        m_recorder->CountDropped((LONGLONG)ReportRowCount(report));
    }
    lines->lock.Leave();
}

void SensorRecording::OnRelease(SensorRecord* record)
{
    // No report is being handed out now (the feed holds its lock for this), so nobody
    // writes into these lines any more.
    m_sensorsLock.Write();
    m_sensors.erase(record);
    m_sensorsLock.EndWrite();
}

void RecordingStatusText(LONGLONG written, LONGLONG dropped, WideString& text)
{
    text.Format(L"Recording: %I64d rows", written);
    if (dropped > 0) text.AppendFormat(L", %I64d dropped", dropped);
}

void RecordingFailureText(DWORD failure, const wchar_t* path, LONGLONG rows, WideString& text)
{
    if (failure == ERROR_TIMEOUT) {
        text.Format(L"Orvane closed while the recording was still being written: the disk did not answer.\n\n"
                    L"%ls may be incomplete.",
                    path);
        return;
    }
    if (failure == ERROR_DISK_FULL) {
        text.Format(L"The recording stopped because the disk is full.\n\n"
                    L"%ls holds the %I64d rows written before, each of them whole. Free some space on the disk "
                    L"to record again.",
                    path, rows);
        return;
    }
    wchar_t reason[ErrorTextCapacity];
    if (!SystemErrorText(failure, reason, ErrorTextCapacity)) _snwprintf(reason, ErrorTextCapacity, L"Error %lu.", failure);
    reason[ErrorTextCapacity - 1] = L'\0';
    text.Format(L"The recording stopped because the file could not be written:\n%ls\n\n"
                L"%ls holds the %I64d rows written before, each of them whole.",
                reason, path, rows);
}

void DefaultRecordingName(const SYSTEMTIME& local, wchar_t* name, int capacity)
{
    _snwprintf(name, (size_t)capacity, L"Orvane %04u-%02u-%02u %02u-%02u-%02u.csv", local.wYear, local.wMonth,
               local.wDay, local.wHour, local.wMinute, local.wSecond);
    name[capacity - 1] = L'\0';
}
