// What the health section of a sensor's window takes from the feed: every report of one
// sensor, measured as it arrives, read by the window once a second.
#pragma once

#include <windows.h>

#include <vector>

#include "sensors/ReportFeed.h"
#include "common/WideString.h"
#include "platform/KernelObjects.h"
#include "sensors/ReportHealth.h"

class HealthSource : public ReportFeed::Listener {
public:
    HealthSource(const GUID& id, KeyNameCache& names);

    void OnReport(SensorRecord* record, ISensorDataReport* report, const FILETIME& arrival) override;

    // Milliseconds on the steady clock the reports are measured by.
    double Now() const;
    // Counting starts again.
    void Reset();
    // The interval the sensor was asked for and its minimum, in ms (0: not known).
    void SetIntervals(double current, double minimum);
    // The section's rows, appended to `rows`.
    void AppendRows(std::vector<DetailRow>& rows);
    // The verdict on the last ten seconds, as the section's "Verdict" row says it: 1 kept,
    // 0 not kept, -1 not enough reports. `recentReports`: the reports of those ten seconds.
    int Verdict(WideString& text, double* recentReports = nullptr);

private:
    GUID m_id;
    KeyNameCache& m_names;
    LARGE_INTEGER m_frequency;
    CriticalSectionHolder m_lock;
    // Guarded by m_lock: the figures, and the numeric keys seen with their names.
    ReportHealth m_health;
    std::vector<PROPERTYKEY> m_keys;
    std::vector<WideString> m_keyNames;
};
