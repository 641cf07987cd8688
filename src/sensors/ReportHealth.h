// How well a sensor keeps the report interval it was asked for, measured from its reports
// as they arrive: their rate, the intervals between them by arrival and by their own time
// stamps, late and early reports, the delay of delivery, and the spread of its numbers.
// Over the last ten seconds and since counting began, in constant work and memory per
// report; no system calls, so that any history can be tried.
#pragma once

#include <vector>

#include "common/WideString.h"
#include "sensors/SensorDetails.h"

// Count, mean, spread and range of numbers as they come (Welford's method), and the union
// of two such summaries.
struct RunningFigures {
    double count = 0;
    double mean = 0;
    double m2 = 0;  // the sum of squared differences from the mean
    double low = 0;
    double high = 0;

    void Add(double value);
    void Merge(const RunningFigures& other);
    // The standard deviation of the numbers seen (0 for fewer than two).
    double Deviation() const;
};

// What a stretch of reports shows. Times in milliseconds.
struct HealthFigures {
    double reports = 0;
    double late = 0;   // came more than twice the interval after the one before
    double early = 0;  // came sooner than the minimum interval, less a tenth
    RunningFigures byArrival;
    RunningFigures byStamp;
    RunningFigures delay;  // arrival minus time stamp

    void Merge(const HealthFigures& other);
};

class ReportHealth {
public:
    // Seconds of the recent figures.
    static const int Seconds = 10;

    ReportHealth();
    // Forgets everything; counting starts again at `now` (ms on the steady clock).
    void Reset(double now);
    // The interval the sensor was asked for and its minimum, in ms (0: not known).
    void SetIntervals(double current, double minimum);
    double Interval() const { return m_current; }
    double Minimum() const { return m_minimum; }
    // Room for `count` numbers a report; answers false without memory for them.
    bool SetValueCount(size_t count);
    size_t ValueCount() const { return m_wholeValues.size(); }
    // A report that arrived at `arrival` (ms on the steady clock; never earlier than the
    // last) and `arrivalUtc` (ms on the wall clock), with its time stamp when it has one.
    void AddReport(double arrival, double arrivalUtc, bool stamped, double stamp);
    // Number `index` of the report added last.
    void AddValue(size_t index, double number);

    // The last ten seconds up to `now`, how long they are (since the reset, if later), and
    // their numbers when `values` is given.
    void Recent(double now, HealthFigures& figures, double& span, std::vector<RunningFigures>* values) const;
    const HealthFigures& Whole() const { return m_whole; }
    const std::vector<RunningFigures>& WholeValues() const { return m_wholeValues; }
    double Since() const { return m_since; }

private:
    struct Second {
        long long index = -1;
        HealthFigures figures;
        std::vector<RunningFigures> values;
    };
    Second& SecondOf(double time);

    Second m_seconds[Seconds];
    Second* m_latest;  // where the last report went
    HealthFigures m_whole;
    std::vector<RunningFigures> m_wholeValues;
    double m_since;
    double m_current;
    double m_minimum;
    bool m_any;
    bool m_lastStamped;
    double m_lastArrival;
    double m_lastStamp;
};

// Whether the recent figures keep `interval`: its mean within a fifth of it, no report
// later than twice it, none sooner than `minimum` less a tenth. Answers 1 when kept, 0
// when not, -1 when it cannot be said (no interval, fewer than 20 reports), with the
// words in `text`.
int HealthVerdict(const HealthFigures& recent, double interval, double minimum, WideString& text);

// The rows of the section, appended to `rows`: its heading, reports, rate, intervals, gap, late and
// early reports, delay, the verdict, then a row for each of `names` with its numbers.
void AppendHealthRows(const ReportHealth& health, double now, const std::vector<WideString>& names,
                      std::vector<DetailRow>& rows);
