// The figures of the health section from made-up histories of reports.
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "sensors/ReportHealth.h"

namespace {

// Finds the first row whose name matches exactly, so a missing row reads as "<no row>" and a test
// can assert that a row was never added.
std::wstring RowText(const std::vector<DetailRow>& rows, const wchar_t* name)
{
    for (const DetailRow& row : rows)
        if (wcscmp(row.name.Text(), name) == 0) return row.text.Text();
    return L"<no row>";
}

// Reports every `interval` ms from `start`, each `delay` ms after its stamp, with a value.
void Feed(ReportHealth& health, double start, double interval, int count, double delay = 0)
{
    // The first two arguments both step by `interval`, so the intervals by arrival and by stamp
    // are both `interval`. The fourth trails the second by `delay`, which later reads back as the
    // mean delivery delay, for example 50.
    for (int i = 0; i < count; i++) {
        double at = start + i * interval;
        health.AddReport(at, 1e6 + at, true, 1e6 + at - delay);
        // Value slot 0 gets sin(i * 0.1). Over 100 reports its highest is sin(1.6), about 0.9996,
        // which is within 1e-3 of sin(pi / 2).
        health.AddValue(0, sin(i * 0.1));
    }
}

}  // namespace

TEST(ReportHealth, RunningFiguresAgreeWithTheDirectSumsAndMergeAsIfAddedTogether)
{
    // The seven numbers sum to 1010.75, a mean of about 144.39. The first three go to `first` and
    // the other four to `second`, so the merge joins unequal halves.
    const double numbers[] = {3, -1.5, 8, 8, 0.25, 1e3, -7};
    RunningFigures all, first, second;
    double sum = 0;
    for (size_t i = 0; i < 7; i++) {
        all.Add(numbers[i]);
        (i < 3 ? first : second).Add(numbers[i]);
        sum += numbers[i];
    }
    double mean = sum / 7, squares = 0;
    for (double n : numbers) squares += (n - mean) * (n - mean);
    EXPECT_NEAR(mean, all.mean, 1e-9);
    // This is the population deviation: the squares are divided by the count, 7, not by 6.
    EXPECT_NEAR(sqrt(squares / 7), all.Deviation(), 1e-9);
    EXPECT_EQ(-7, all.low);
    EXPECT_EQ(1e3, all.high);
    first.Merge(second);
    EXPECT_NEAR(all.mean, first.mean, 1e-9);
    EXPECT_NEAR(all.Deviation(), first.Deviation(), 1e-9);
    EXPECT_EQ(all.low, first.low);
    EXPECT_EQ(all.high, first.high);
    // Nothing to merge, or not a number: no change; one number has no spread.
    RunningFigures none, one;
    first.Merge(none);
    EXPECT_NEAR(all.mean, first.mean, 1e-9);
    one.Add(NAN);
    one.Add(INFINITY);
    EXPECT_EQ(0, one.count);
    one.Add(5);
    EXPECT_EQ(0, one.Deviation());
}

TEST(ReportHealth, IntervalsLateEarlyDelayAndTheLastTenSeconds)
{
    ReportHealth health;
    health.Reset(0);
    health.SetIntervals(20, 10);
    ASSERT_TRUE(health.SetValueCount(1));
    // Reports arrive at 0, 20, ... 1980 ms, each with a delay of 50.
    Feed(health, 0, 20, 100, 50);  // two seconds of a sensor that keeps 20 ms
    HealthFigures recent;
    double span = 0;
    std::vector<RunningFigures> values;
    // Less than 10 s has passed since the reset, so all 100 reports are recent and the span is the
    // 1990 ms since the reset rather than a full 10 s.
    health.Recent(1990, recent, span, &values);
    EXPECT_EQ(100, recent.reports);
    EXPECT_NEAR(20, recent.byArrival.mean, 1e-9);
    EXPECT_NEAR(20, recent.byStamp.mean, 1e-9);
    EXPECT_NEAR(50, recent.delay.mean, 1e-9);
    EXPECT_EQ(0, recent.late);
    EXPECT_EQ(0, recent.early);
    EXPECT_NEAR(1990, span, 1e-9) << "from the reset";
    ASSERT_EQ(1u, values.size());
    EXPECT_NEAR(sin(1.5707963), values[0].high, 1e-3);

    // A gap of 100 ms is late (over twice 20), a report 5 ms after the last is early.
    health.AddReport(2080, 0, false, 0);
    health.AddReport(2085, 0, false, 0);
    // Both new reports pass false and are unstamped, so the last stamped report is still the one
    // at 1980. That leaves 99 intervals by stamp among the 100 stamped reports.
    health.Recent(2100, recent, span, nullptr);
    EXPECT_EQ(1, recent.late);
    EXPECT_EQ(1, recent.early);
    // The 100 ms gap from 1980 to 2080 is the longest interval by arrival.
    EXPECT_EQ(100, recent.byArrival.high);
    EXPECT_EQ(99, recent.byStamp.count) << "only between two stamped reports";

    // Twelve seconds on, the first two have left the recent figures but not the whole.
    Feed(health, 2105, 20, 500);
    // The 500 new reports run from 2105 to 12085 ms. At 12105 the recent window no longer holds
    // the reports at 2080 and 2085, while the whole keeps 100 + 2 + 500 = 602 reports and its one
    // late gap.
    health.Recent(12105, recent, span, nullptr);
    EXPECT_EQ(0, recent.late) << "the gap at 2 s is gone from the recent figures";
    EXPECT_GT(span, 9000);
    EXPECT_LE(span, 10000);
    // About 500 reports over a span near 10 s give about 50 a second, one every 20 ms.
    EXPECT_NEAR(50, recent.reports * 1000 / span, 0.2) << recent.reports << " reports in " << span << " ms";
    EXPECT_EQ(602, health.Whole().reports);
    EXPECT_EQ(1, health.Whole().late);

    // A clock that goes back does not make a negative interval.
    health.AddReport(12000, 0, false, 0);
    // This report at 12000 comes 85 ms before the previous one at 12085.
    EXPECT_GE(health.Whole().byArrival.low, 0);

    // Reset empties both the recent figures and the whole. The span is then measured from the new
    // reset: 13500 - 13000 = 500.
    health.Reset(13000);
    health.Recent(13500, recent, span, nullptr);
    EXPECT_EQ(0, recent.reports);
    EXPECT_EQ(0, health.Whole().reports);
    EXPECT_NEAR(500, span, 1e-9);
}

TEST(ReportHealth, TheVerdictSaysWhyAnIntervalIsNotKept)
{
    WideString text;
    HealthFigures figures;
    // A result of -1 means no judgement could be made, 1 means the interval is kept and 0 means it
    // is not. Empty figures give -1.
    EXPECT_EQ(-1, HealthVerdict(figures, 20, 10, text));
    EXPECT_STREQ(L"Not enough reports yet", text.Text());
    figures.reports = 50;
    // Intervals alternate 22 and 18, starting with 22: 25 of 22 and 24 of 18 give a mean of 982 /
    // 49, about 20.04.
    for (int i = 0; i < 49; i++) figures.byArrival.Add(i % 2 ? 18 : 22);
    EXPECT_EQ(-1, HealthVerdict(figures, 0, 10, text)) << "no interval asked for";
    EXPECT_EQ(1, HealthVerdict(figures, 20, 10, text));
    EXPECT_STREQ(L"Keeps its interval of 20 ms", text.Text());
    // The mean of 20.04 lies 4.46 from 24.5, inside a fifth of it (4.9), but 5.46 from 25.5,
    // outside a fifth of that (5.1).
    EXPECT_EQ(1, HealthVerdict(figures, 24.5, 10, text)) << "within a fifth";
    EXPECT_EQ(0, HealthVerdict(figures, 25.5, 10, text));
    EXPECT_STREQ(L"Does not keep its interval of 25.5 ms: the mean interval is 20 ms", text.Text());
    figures.late = 3;
    figures.early = 1;
    // With the mean on target, the late and early counts alone fail the verdict. The late limit
    // shown is twice 20, and a count of one takes the singular "report".
    EXPECT_EQ(0, HealthVerdict(figures, 20, 10, text));
    EXPECT_STREQ(L"Does not keep its interval of 20 ms: 3 reports came later than 40 ms; 1 report came sooner than 9 ms",
                 text.Text());
}

TEST(ReportHealth, RowsShowADashForWhatIsNotKnownAndNeverANumberThatIsNot)
{
    ReportHealth health;
    health.Reset(0);
    std::vector<DetailRow> rows;
    std::vector<WideString> names(1);
    names[0].Assign(L"X");
    // With no reports at time 0, the counts read 0, but the rates and interval figures show an em
    // dash (U+2014) instead of a number. No value slot was made, so the row "X" is absent.
    AppendHealthRows(health, 0, names, rows);
    EXPECT_EQ(L"0 in the last 10 s; 0 since opened", RowText(rows, L"Reports received"));
    EXPECT_EQ(L"\x2014 in the last 10 s; \x2014 since opened", RowText(rows, L"Report rate"));
    EXPECT_EQ(L"\x2014 in the last 10 s; \x2014 since opened", RowText(rows, L"Interval by arrival"));
    EXPECT_EQ(L"Not enough reports yet", RowText(rows, L"Verdict"));
    EXPECT_EQ(L"<no row>", RowText(rows, L"X")) << "no room for a value was made";

    rows.clear();
    health.SetIntervals(20, 10);
    ASSERT_TRUE(health.SetValueCount(1));
    // There are 150 reports from 0 to 2980 ms, read at 3000. That is 150 in a 3000 ms span, or 50
    // a second, and every interval is exactly 20, so the deviation is 0.
    Feed(health, 0, 20, 150, 50);
    // This is a finite value whose square would overflow a double. Its row must still show max
    // 1e+300, and the loop below requires that no row prints nan or inf.
    health.AddValue(0, 1e300);
    AppendHealthRows(health, 3000, names, rows);
    EXPECT_EQ(L"150 in the last 10 s; 150 since opened", RowText(rows, L"Reports received"));
    EXPECT_EQ(L"50 a second in the last 10 s; 50 a second since opened", RowText(rows, L"Report rate"));
    EXPECT_EQ(L"mean 20, min 20, max 20, std 0 ms in the last 10 s; mean 20, min 20, max 20, std 0 ms since opened",
              RowText(rows, L"Interval by arrival"));
    EXPECT_EQ(L"mean 50, max 50 ms in the last 10 s; mean 50, max 50 ms since opened", RowText(rows, L"Delivery delay"));
    EXPECT_EQ(L"Keeps its interval of 20 ms", RowText(rows, L"Verdict"));
    std::wstring value = RowText(rows, L"X");
    EXPECT_NE(std::wstring::npos, value.find(L"max 1e+300")) << value;
    for (const DetailRow& row : rows) {
        std::wstring text = row.text.Text();
        EXPECT_EQ(std::wstring::npos, text.find(L"nan")) << text;
        EXPECT_EQ(std::wstring::npos, text.find(L"inf")) << text;
    }
}
