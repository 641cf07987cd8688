#include "sensors/SensorRecording.h"

#include <new>
#include <string>
#include <utility>

#include "sensors/ReportLines.h"

SensorRecording::SensorRecording(ReportFeed& feed)
    : m_feed(feed), m_recorder(new CsvRecorder()), m_running(false), m_timedOut(false), m_writtenLeft(0), m_droppedLeft(0), m_chosen(nullptr),
      m_chosenUser(nullptr)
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

int SensorRecording::StartWith(CsvRecorder::Sink* sink, const wchar_t* name, HWND window, UINT failed, DWORD& error)
{
    error = 0;
    if (m_running || !m_recorder) {
        delete sink;
        error = m_running ? (DWORD)ERROR_BUSY : (DWORD)ERROR_NOT_ENOUGH_MEMORY;
        return 0;
    }
    m_timedOut = false;
    if (!m_recorder->StartWith(sink, RecordingHeader, CsvRecorder::DefaultCapacity, window, failed)) {
        error = m_recorder->Failure() ? m_recorder->Failure() : (DWORD)ERROR_WRITE_FAULT;
        return 0;
    }
    m_path.Assign(name);
    m_running = true;
    m_feed.Add(this);
    return 1;
}

int SensorRecording::Stop(DWORD milliseconds, bool whileMoving)
{
    if (!m_running) return 1;
    // Once out of the feed no report reaches the recorder any more.
    m_feed.Remove(this);
    int result = m_recorder->Stop(milliseconds, whileMoving);
    if (!result && m_recorder->Failure() == ERROR_TIMEOUT) {
        m_writtenLeft = m_recorder->Written();
        m_droppedLeft = m_recorder->Dropped();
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
    if (m_chosen && !m_chosen(record, m_chosenUser)) return;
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
