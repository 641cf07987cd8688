// Every data report of every sensor as it arrives, for those who must see each one: a
// recording, plots. The feed keeps sensor records of its own, made when its first listener
// comes and kept until its last goes, so that the tree's rebuilds (which make all records
// anew) never open a gap between two reports. Sensors that arrive are added to them.
#pragma once

#include <windows.h>

#include <vector>

#include "platform/KernelObjects.h"
#include "sensors/SensorManager.h"

class ReportFeed {
public:
    struct Listener {
        virtual ~Listener() {}
        // A listener of one sensor names it: the feed passes it no other sensor's reports.
        const GUID* only = nullptr;
        // On a platform thread, for every data report; `arrival` is when it came (UTC).
        // Never waits on the window's thread.
        virtual void OnReport(SensorRecord* record, ISensorDataReport* report, const FILETIME& arrival) = 0;
        // On a platform thread: the sensor left.
        virtual void OnLeave(SensorRecord*) {}
        // On the window's thread, while no report is being handed out: the record of a
        // sensor that left is let go. Whatever was kept for it goes too.
        virtual void OnRelease(SensorRecord*) {}
    };

    ReportFeed();
    ~ReportFeed();
    ReportFeed(const ReportFeed&) = delete;
    ReportFeed& operator=(const ReportFeed&) = delete;

    // `window` gets `arrived` posted when a sensor arrives, and `departed` when one left:
    // answer with SensorArrived and SensorsDeparted on the window's thread.
    void SetWindow(HWND window, UINT arrived, UINT departed);
    // On the window's thread. The first listener starts the feed's sensors.
    void Add(Listener* listener);
    // Answers once no call into `listener` runs any more; the last one lets the sensors go.
    void Remove(Listener* listener);
    void SensorArrived();
    // Lets the records of sensors that left go, and tells the listeners.
    void SensorsDeparted();
    KeyNameCache& Names() { return m_sensors.KeyNames(); }
    // The feed's own records, for a client that asks its sensors something (an interval)
    // on the thread that adds and removes listeners.
    SensorManager& Manager() { return m_sensors; }

private:
    static void Observe(SensorRecord* record, ISensorDataReport* report, void* self);
    static int Callback(int kind, SensorRecord* record, UINT_PTR self);

    SensorManager m_sensors;
    ReadWriteLock m_lock;
    std::vector<Listener*> m_listeners;  // guarded by m_lock
    HWND volatile m_window;
    UINT m_arrived;
    UINT m_departed;
    bool m_started;
};
