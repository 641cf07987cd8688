/*
 * Keeps reporting statistics for one sensor. OnReport ignores other sensors' reports, records each
 * report's arrival and timestamp times, and measures every numeric value under its own key index.
 * Reset, SetIntervals, AppendRows and Verdict read or change the same figures. Every access to the
 * figures, the key list and the key names happens inside m_lock.
 */
#include "sensors/HealthSource.h"

#include "sensors/PropertyKeyNames.h"
#include "sensors/ReportNumbers.h"

namespace {

// Beyond this many numeric keys a sensor's further ones are not measured.
const size_t MostValues = 64;

// FILETIME counts 100-nanosecond ticks, so dividing by 10,000 gives milliseconds; for example,
// 10,000,000 ticks give 1000 ms.
double Milliseconds(const FILETIME& time)
{
    ULARGE_INTEGER ticks;
    ticks.LowPart = time.dwLowDateTime;
    ticks.HighPart = time.dwHighDateTime;
    return (double)ticks.QuadPart / 10000.0;
}

}  // namespace

HealthSource::HealthSource(const GUID& id, KeyNameCache& names) : m_id(id), m_names(names)
{
    only = &m_id;
    m_lock.Initialise();
    QueryPerformanceFrequency(&m_frequency);
    m_health.Reset(Now());
}

double HealthSource::Now() const
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    // A zero frequency is treated as 1 to avoid dividing by zero.
    return (double)now.QuadPart * 1000.0 / (double)(m_frequency.QuadPart ? m_frequency.QuadPart : 1);
}

void HealthSource::OnReport(SensorRecord* record, ISensorDataReport* report, const FILETIME& arrival)
{
    if (!IsEqualGUID(record->id, m_id) || !report) return;
    double now = Now();
    SYSTEMTIME stampTime;
    FILETIME stamp;
    bool stamped = SUCCEEDED(report->GetTimestamp(&stampTime)) && SystemTimeToFileTime(&stampTime, &stamp);
    IPortableDeviceValues* values = nullptr;
    DWORD count = 0;
    // A failed value read counts as no values, but the report itself is still recorded.
    if (FAILED(report->GetSensorValues(nullptr, &values)) || !values || FAILED(values->GetCount(&count))) count = 0;
    // The report is read before taking the lock, and the values are released after leaving it, so
    // the lock covers only the updates.
    m_lock.Enter();
    m_health.AddReport(now, Milliseconds(arrival), stamped, stamped ? Milliseconds(stamp) : 0);
    ForEachNumber(values, count, [this](const PROPERTYKEY& key, double number) {
        size_t index = 0;
        while (index < m_keys.size() && !SameKey(m_keys[index], key)) index++;
        if (index == m_keys.size()) {
            // A key seen for the first time: room is made once, not with every report.
            if (index >= MostValues || !m_health.SetValueCount(index + 1)) return;
            try {
                WideString name;
                m_names.Name(key, name);
                m_keyNames.push_back(name);
                m_keys.push_back(key);
            } catch (...) {
                // Keeps m_keyNames and m_keys the same length, so an index found in m_keys also
                // names the right entry in m_keyNames.
                if (m_keyNames.size() > m_keys.size()) m_keyNames.pop_back();
                return;
            }
        }
        m_health.AddValue(index, number);
    });
    m_lock.Leave();
    if (values) values->Release();
}

void HealthSource::Reset()
{
    m_lock.Enter();
    m_health.Reset(Now());
    m_lock.Leave();
}

void HealthSource::SetIntervals(double current, double minimum)
{
    m_lock.Enter();
    m_health.SetIntervals(current, minimum);
    m_lock.Leave();
}

void HealthSource::AppendRows(std::vector<DetailRow>& rows)
{
    m_lock.Enter();
    try {
        // Catches any failure so the lock is always left.
        AppendHealthRows(m_health, Now(), m_keyNames, rows);
    } catch (...) {
        // Without memory the section shows what fitted.
    }
    m_lock.Leave();
}

int HealthSource::Verdict(WideString& text, double* recentReports)
{
    m_lock.Enter();
    HealthFigures recent;
    double span = 0;
    // The figures are read under the lock, and the report count is handed out after leaving it.
    m_health.Recent(Now(), recent, span, nullptr);
    int verdict = HealthVerdict(recent, m_health.Interval(), m_health.Minimum(), text);
    m_lock.Leave();
    if (recentReports) *recentReports = recent.reports;
    return verdict;
}
