#include "sensors/ReportFeed.h"

#include <algorithm>

ReportFeed::ReportFeed() : m_window(nullptr), m_arrived(0), m_departed(0), m_started(false)
{
    m_sensors.SetReportObserver(Observe, this);
    m_sensors.SetCallback(Callback, (UINT_PTR)this);
}

ReportFeed::~ReportFeed()
{
    m_window = nullptr;
    m_sensors.ReleaseSensors();
}

void ReportFeed::SetWindow(HWND window, UINT arrived, UINT departed)
{
    m_arrived = arrived;
    m_departed = departed;
    m_window = window;
}

void ReportFeed::Add(Listener* listener)
{
    if (!listener) return;
    m_lock.Write();
    bool added = true;
    try {
        if (std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
            m_listeners.push_back(listener);
    } catch (...) {
        added = false;
    }
    m_lock.EndWrite();
    // Listeners are in place before the first sensor can report.
    if (added && !m_started) {
        m_started = true;
        m_sensors.EnumerateSensors();
    }
}

void ReportFeed::Remove(Listener* listener)
{
    m_lock.Write();
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener), m_listeners.end());
    bool last = m_listeners.empty();
    m_lock.EndWrite();
    if (last && m_started) {
        m_started = false;
        m_sensors.ReleaseSensors();
    }
}

void ReportFeed::SensorArrived()
{
    // Records that left go first: a sensor that came back may be the same platform object,
    // and letting its old record go later would take the new record's sink with it.
    SensorsDeparted();
    if (m_started) m_sensors.AddArrivedSensors();
}

void ReportFeed::SensorsDeparted()
{
    if (!m_started) return;
    std::vector<SensorRecord*> gone;
    m_sensors.ReleaseLeftSensors(&gone);
    if (gone.empty()) return;
    // Once the lock is had for writing no report of them is being handed out, and none
    // will be: their sinks are gone and Observe passes over closed records.
    m_lock.Write();
    for (SensorRecord* record : gone)
        for (Listener* listener : m_listeners) listener->OnRelease(record);
    m_lock.EndWrite();
    for (SensorRecord* record : gone) record->Release();
    // One that came back before its leave was heard of is taken now.
    m_sensors.AddArrivedSensors();
}

void ReportFeed::Observe(SensorRecord* record, ISensorDataReport* report, void* self)
{
    ReportFeed* feed = static_cast<ReportFeed*>(self);
    FILETIME arrival;
    GetSystemTimeAsFileTime(&arrival);
    // Read-locked: the sensors' threads call in side by side, and a listener that is being
    // removed waits until they are out.
    feed->m_lock.Read();
    // A sensor that left may still be subscribed when it comes back (under a new record):
    // its old record passes nothing on, so that no report is seen twice.
    if (!record->Left() && !record->Closed())
        for (Listener* listener : feed->m_listeners)
            if (!listener->only || IsEqualGUID(*listener->only, record->id)) listener->OnReport(record, report, arrival);
    feed->m_lock.EndRead();
}

int ReportFeed::Callback(int kind, SensorRecord* record, UINT_PTR self)
{
    ReportFeed* feed = (ReportFeed*)self;
    if (kind == SensorEntered) {
        HWND window = feed->m_window;
        if (window) PostMessageW(window, feed->m_arrived, 0, 0);
    } else if (kind == SensorLeft && record) {
        feed->m_lock.Read();
        for (Listener* listener : feed->m_listeners) listener->OnLeave(record);
        feed->m_lock.EndRead();
        HWND window = feed->m_window;
        if (window) PostMessageW(window, feed->m_departed, 0, 0);
    }
    return 0;
}
