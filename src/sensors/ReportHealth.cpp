/*
 * Keeps running statistics of a sensor's report timing and values, and turns them into the text
 * rows of a health section. RunningFigures updates a count, mean, sum of squared deviations (m2)
 * and bounds one value at a time; HealthFigures groups report, late and early counts with interval
 * and delay figures. ReportHealth files each report both into a ring of per-second slots and into
 * a running total, so Recent can merge the slots of the last Seconds seconds. AddValue adds to the
 * slot the last AddReport chose, so a report's values must follow its AddReport.
 */
#include "sensors/ReportHealth.h"

#include <math.h>
#include <stdio.h>
#include <wchar.h>

namespace {

const wchar_t Nothing[] = L"\x2014";

// A figure with up to `decimals` decimals, trailing zeros and a bare point left out.
void Number(double value, int decimals, WideString& text)
{
    // NaN and infinities are shown as the dash.
    if (!isfinite(value)) {
        text.Append(Nothing);
        return;
    }
    wchar_t digits[64];
    // Very large numbers in their own short form: fixed digits would not fit.
    if (fabs(value) >= 1e12)
        _snwprintf(digits, 64, L"%.15g", value);
    else
        _snwprintf(digits, 64, L"%.*f", decimals, value);
    // _snwprintf does not terminate a string that fills the buffer, so the last element is set by
    // hand.
    digits[63] = L'\0';
    // Only fixed-point figures are trimmed: 20.500 becomes 20.5 and 20.000 becomes 20, while a
    // figure in exponent form keeps its zeros.
    if (wcschr(digits, L'.') && !wcschr(digits, L'e')) {
        size_t end = wcslen(digits);
        while (end > 0 && digits[end - 1] == L'0') digits[--end] = L'\0';
        if (end > 0 && digits[end - 1] == L'.') digits[--end] = L'\0';
    }
    // A small negative value rounded away, such as -0.04 with 1 decimal, prints -0.0, which is
    // trimmed to -0 and then shown as 0.
    if (wcscmp(digits, L"-0") == 0) wcscpy(digits, L"0");
    text.Append(digits);
}

// "mean 20, min 15.2, max 24.9, std 2.9 ms", with `decimals` at most and the peak-to-peak
// span when asked for; the dash when there is nothing.
void Spread(const RunningFigures& figures, int decimals, const wchar_t* unit, bool peak, WideString& text)
{
    // With no values at all the dash stands alone, without the unit.
    if (figures.count < 1) {
        text.Append(Nothing);
        return;
    }
    text.Append(L"mean ");
    Number(figures.mean, decimals, text);
    text.Append(L", min ");
    Number(figures.low, decimals, text);
    text.Append(L", max ");
    Number(figures.high, decimals, text);
    text.Append(L", std ");
    Number(figures.Deviation(), decimals, text);
    if (peak) {
        text.Append(L", peak-to-peak ");
        Number(figures.high - figures.low, decimals, text);
    }
    // Callers pass the unit with its own leading blank, " ms", or an empty one.
    text.Append(unit);
}

void Spans(const WideString& recent, const WideString& whole, WideString& text)
{
    text.Assign(recent);
    text.Append(L" in the last 10 s; ");
    text.Append(whole);
    text.Append(L" since opened");
}

void AddRow(std::vector<DetailRow>& rows, const wchar_t* name, const WideString& text)
{
    rows.emplace_back();
    rows.back().name.Assign(name);
    rows.back().text.Assign(text);
}

}  // namespace

void RunningFigures::Add(double value)
{
    // Non-finite values are dropped and not counted.
    if (!isfinite(value)) return;
    count += 1;
    // Welford's update multiplies the difference to the old mean by the difference to the new one,
    // so m2 stays the sum of squared deviations without keeping the values: adding 10 then 20
    // gives mean 15 and m2 = 0 + 10*5 = 50.
    double difference = value - mean;
    mean += difference / count;
    m2 += difference * (value - mean);
    // The first value sets both bounds, whatever low and high held before.
    if (count == 1 || value < low) low = value;
    if (count == 1 || value > high) high = value;
}

void RunningFigures::Merge(const RunningFigures& other)
{
    if (other.count < 1) return;
    if (count < 1) {
        *this = other;
        return;
    }
    // The parallel form: the mean moves toward the other mean by its share of the total, and m2
    // gains the other's m2 plus the spread between the two means.
    double total = count + other.count;
    double difference = other.mean - mean;
    mean += difference * other.count / total;
    m2 += other.m2 + difference * difference * count * other.count / total;
    if (other.low < low) low = other.low;
    if (other.high > high) high = other.high;
    count = total;
}

double RunningFigures::Deviation() const
{
    // Divides by count, not count - 1: values 10 and 20 give sqrt(50 / 2) = 5. Fewer than two
    // values give 0.
    return count > 1 && m2 > 0 ? sqrt(m2 / count) : 0;
}

void HealthFigures::Merge(const HealthFigures& other)
{
    reports += other.reports;
    late += other.late;
    early += other.early;
    byArrival.Merge(other.byArrival);
    byStamp.Merge(other.byStamp);
    delay.Merge(other.delay);
}

ReportHealth::ReportHealth()
    : m_latest(nullptr), m_since(0), m_current(0), m_minimum(0), m_any(false), m_lastStamped(false), m_lastArrival(0),
      m_lastStamp(0)
{
}

void ReportHealth::Reset(double now)
{
    for (Second& second : m_seconds) {
        // Index -1 marks a slot as holding no second, so Recent skips it.
        second.index = -1;
        second.figures = HealthFigures();
        for (RunningFigures& value : second.values) value = RunningFigures();
    }
    m_whole = HealthFigures();
    for (RunningFigures& value : m_wholeValues) value = RunningFigures();
    m_latest = nullptr;
    // The reset time bounds the span that Recent and the rate row measure from.
    m_since = now;
    m_any = false;
}

void ReportHealth::SetIntervals(double current, double minimum)
{
    // Zero and negative values both mean not known, which turns the late or early check off.
    m_current = current > 0 ? current : 0;
    m_minimum = minimum > 0 ? minimum : 0;
}

bool ReportHealth::SetValueCount(size_t count)
{
    // Lists only grow; AddValue checks an index against both the running list and the slot's list.
    if (count <= m_wholeValues.size()) return true;
    try {
        m_wholeValues.resize(count);
        for (Second& second : m_seconds) second.values.resize(count);
    } catch (...) {
        return false;
    }
    return true;
}

ReportHealth::Second& ReportHealth::SecondOf(double time)
{
    // floor keeps negative times in the right second, and the double modulo maps a negative index
    // into 0..Seconds-1; were Seconds 10, 12345 ms would be second 12, in slot 2.
    long long index = (long long)floor(time / 1000.0);
    Second& second = m_seconds[((index % Seconds) + Seconds) % Seconds];
    if (second.index != index) {
        // A second gone by: its place starts over.
        second.index = index;
        second.figures = HealthFigures();
        for (RunningFigures& value : second.values) value = RunningFigures();
    }
    return second;
}

void ReportHealth::AddReport(double arrival, double arrivalUtc, bool stamped, double stamp)
{
    // An arrival earlier than the last one is held at the last, so no interval is negative.
    if (m_any && arrival < m_lastArrival) arrival = m_lastArrival;
    Second& second = SecondOf(arrival);
    m_latest = &second;
    HealthFigures report;
    report.reports = 1;
    // The first report since construction or reset has no interval; it still counts, and gives a
    // delay when stamped.
    if (m_any) {
        double interval = arrival - m_lastArrival;
        report.byArrival.Add(interval);
        // Late means more than twice the asked interval, 41 ms against 20; early means under 90%
        // of the minimum, 8.9 ms against 10.
        if (m_current > 0 && interval > 2 * m_current) report.late = 1;
        if (m_minimum > 0 && interval < m_minimum * 0.9) report.early = 1;
        if (stamped && m_lastStamped) report.byStamp.Add(stamp - m_lastStamp);
    }
    // The delay is arrivalUtc minus the stamp, taken for each stamped report, the first included.
    if (stamped) report.delay.Add(arrivalUtc - stamp);
    second.figures.Merge(report);
    m_whole.Merge(report);
    m_any = true;
    m_lastArrival = arrival;
    m_lastStamped = stamped;
    m_lastStamp = stamp;
}

void ReportHealth::AddValue(size_t index, double number)
{
    // Without a report since the reset there is no slot to add to.
    if (!m_latest || index >= m_wholeValues.size() || index >= m_latest->values.size()) return;
    m_latest->values[index].Add(number);
    m_wholeValues[index].Add(number);
}

void ReportHealth::Recent(double now, HealthFigures& figures, double& span, std::vector<RunningFigures>* values) const
{
    figures = HealthFigures();
    long long current = (long long)floor(now / 1000.0);
    if (values) values->assign(m_wholeValues.size(), RunningFigures());
    for (const Second& second : m_seconds) {
        // Skips unused slots, seconds after now and those older than the window: with current
        // second 12 and Seconds 10, seconds 3 to 12 count.
        if (second.index < 0 || second.index > current || second.index <= current - Seconds) continue;
        figures.Merge(second.figures);
        if (values)
            for (size_t i = 0; i < second.values.size() && i < values->size(); i++) (*values)[i].Merge(second.values[i]);
    }
    // From the start of the oldest second kept, or from the reset when that came later.
    double start = (double)(current - Seconds + 1) * 1000.0;
    // With current second 12 and Seconds 10, the span starts at 3000 ms, or at a later reset.
    if (m_since > start) start = m_since;
    span = now > start ? now - start : 0;
}

int HealthVerdict(const HealthFigures& recent, double interval, double minimum, WideString& text)
{
    // Needs a known interval, at least 20 reports in the recent figures and at least one interval
    // among them.
    if (interval <= 0 || recent.reports < 20 || recent.byArrival.count < 1) {
        text.Assign(L"Not enough reports yet");
        return -1;
    }
    WideString why;
    // A mean off by more than 20% fails: against 20 ms, means below 16 or above 24.
    if (fabs(recent.byArrival.mean - interval) > interval * 0.2) {
        why.Append(L"the mean interval is ");
        Number(recent.byArrival.mean, 1, why);
        why.Append(L" ms");
    }
    if (recent.late > 0) {
        if (!why.IsEmpty()) why.Append(L"; ");
        Number(recent.late, 0, why);
        why.Append(recent.late == 1 ? L" report came" : L" reports came");
        why.Append(L" later than ");
        Number(interval * 2, 1, why);
        why.Append(L" ms");
    }
    if (recent.early > 0 && minimum > 0) {
        if (!why.IsEmpty()) why.Append(L"; ");
        Number(recent.early, 0, why);
        why.Append(recent.early == 1 ? L" report came" : L" reports came");
        why.Append(L" sooner than ");
        Number(minimum * 0.9, 1, why);
        why.Append(L" ms");
    }
    // Answers 1 with no reason found, 0 with the reasons after a colon.
    text.Assign(why.IsEmpty() ? L"Keeps its interval of " : L"Does not keep its interval of ");
    Number(interval, 1, text);
    text.Append(L" ms");
    if (why.IsEmpty()) return 1;
    text.Append(L": ");
    text.Append(why);
    return 0;
}

void AppendHealthRows(const ReportHealth& health, double now, const std::vector<WideString>& names,
                      std::vector<DetailRow>& rows)
{
    HealthFigures recent;
    double span = 0;
    std::vector<RunningFigures> values;
    health.Recent(now, recent, span, &values);
    const HealthFigures& whole = health.Whole();
    double wholeSpan = now - health.Since();
    WideString a, b, text;
    // Nothing has been assigned to text yet, so this heading row has only its name.
    AddRow(rows, L"Reports", text);

    auto counts = [&](const wchar_t* name, double first, double second) {
        a.Clear();
        b.Clear();
        Number(first, 0, a);
        Number(second, 0, b);
        Spans(a, b, text);
        AddRow(rows, name, text);
    };
    counts(L"Reports received", recent.reports, whole.reports);

    a.Clear();
    b.Clear();
    // A rate needs at least a second of span: 50 reports in 2500 ms show as 20 a second.
    if (span >= 1000) {
        Number(recent.reports * 1000.0 / span, 1, a);
        a.Append(L" a second");
    } else {
        a.Append(Nothing);
    }
    if (wholeSpan >= 1000) {
        Number(whole.reports * 1000.0 / wholeSpan, 1, b);
        b.Append(L" a second");
    } else {
        b.Append(Nothing);
    }
    Spans(a, b, text);
    AddRow(rows, L"Report rate", text);

    auto spread = [&](const wchar_t* name, const RunningFigures& first, const RunningFigures& second) {
        a.Clear();
        b.Clear();
        Spread(first, 1, L" ms", false, a);
        Spread(second, 1, L" ms", false, b);
        Spans(a, b, text);
        AddRow(rows, name, text);
    };
    spread(L"Interval by arrival", recent.byArrival, whole.byArrival);
    spread(L"Interval by time stamp", recent.byStamp, whole.byStamp);

    a.Clear();
    b.Clear();
    if (recent.byArrival.count >= 1) {
        Number(recent.byArrival.high, 1, a);
        a.Append(L" ms");
    } else {
        a.Append(Nothing);
    }
    if (whole.byArrival.count >= 1) {
        Number(whole.byArrival.high, 1, b);
        b.Append(L" ms");
    } else {
        b.Append(Nothing);
    }
    Spans(a, b, text);
    AddRow(rows, L"Longest gap", text);

    counts(L"Late reports", recent.late, whole.late);
    counts(L"Early reports", recent.early, whole.early);

    auto delay = [&](const RunningFigures& figures, WideString& out) {
        if (figures.count < 1) {
            out.Append(Nothing);
            return;
        }
        out.Append(L"mean ");
        Number(figures.mean, 1, out);
        out.Append(L", max ");
        Number(figures.high, 1, out);
        out.Append(L" ms");
    };
    a.Clear();
    b.Clear();
    delay(recent.delay, a);
    delay(whole.delay, b);
    Spans(a, b, text);
    AddRow(rows, L"Delivery delay", text);

    // Only the verdict's text is used here; its number is not.
    HealthVerdict(recent, health.Interval(), health.Minimum(), text);
    AddRow(rows, L"Verdict", text);

    const std::vector<RunningFigures>& wholeValues = health.WholeValues();
    // Stops at the shortest of the three lists, so a name without figures, or figures without a
    // name, get no row.
    for (size_t i = 0; i < names.size() && i < wholeValues.size() && i < values.size(); i++) {
        a.Clear();
        b.Clear();
        // Values get 6 decimals, the peak-to-peak span and no unit.
        Spread(values[i], 6, L"", true, a);
        Spread(wholeValues[i], 6, L"", true, b);
        Spans(a, b, text);
        AddRow(rows, names[i], text);
    }
}
