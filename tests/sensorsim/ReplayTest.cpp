// Reading a recording back for the simulator's `replay` line, from synthetic text.
#include <gtest/gtest.h>

#include <windows.h>
#include <propsys.h>
#include <sensors.h>

#include <cmath>
#include <string>
#include <vector>

#include "Replay.h"
#include "Scenario.h"

namespace {

// The header row a recording starts with, here with a UTF-8 byte-order mark and a CRLF ending; the
// damaged-rows test writes one with neither, so both forms get read.
const char Header[] = "\xEF\xBB\xBFTime,Sensor,Sensor ID,Item,Value\r\n";
// The two IDs differ only in their first group, so the parsed Data1 tells which sensor a
// definition came from.
const char IdA[] = "{5B000001-1111-2222-3333-444444444444}";
const char IdB[] = "{5B000002-1111-2222-3333-444444444444}";

// Builds one five-field row ended by CRLF without quoting anything, so a value holding a comma or
// quote must arrive already quoted, or it splits into extra fields.
std::string Row(const char* time, const char* sensor, const char* id, const char* item, const char* value)
{
    return std::string(time) + "," + sensor + "," + id + "," + item + "," + value + "\r\n";
}

// Runs ReadRecording once on construction and keeps all it hands back, so each test only inspects
// fields; diagnostics and errors are expected to quote the file name passed here.
struct Read {
    Scenario scenario;
    std::vector<std::wstring> diagnostics;
    std::wstring error;
    // 1 when the bytes were accepted as a recording, 0 when they were refused, as the tests below
    // check.
    int result;
    explicit Read(const std::string& bytes)
    {
        result = ReadRecording(bytes, L"r.csv", scenario, diagnostics, error);
    }
    // Joins the diagnostics one per line, so a failing expectation can print them all and a single
    // substring search covers every line.
    std::wstring All() const
    {
        std::wstring all;
        for (const std::wstring& line : diagnostics) all += line + L"\n";
        return all;
    }
};

}  // namespace

TEST(Replay, ValueKindsFromTheirText)
{
    LONGLONG whole;
    double real;
    // 4294967295 is the top of the 32-bit unsigned range and -2147483648 the bottom of the 32-bit
    // signed one; one past the unsigned top moves to the 64-bit signed kind, and only past that
    // range to the 64-bit unsigned one.
    EXPECT_EQ(ReplayKind::Unsigned, ClassifyReplayValue(L"4294967295", whole, real));
    EXPECT_EQ(4294967295LL, whole);
    EXPECT_EQ(ReplayKind::Signed, ClassifyReplayValue(L"-2147483648", whole, real));
    EXPECT_EQ(-2147483648LL, whole);
    EXPECT_EQ(ReplayKind::Signed64, ClassifyReplayValue(L"4294967296", whole, real));
    EXPECT_EQ(ReplayKind::Unsigned64, ClassifyReplayValue(L"18446744073709551615", whole, real));
    // 2^64 is a double written back digit for digit; one more is not.
    EXPECT_EQ(ReplayKind::Real, ClassifyReplayValue(L"18446744073709551616", whole, real));
    EXPECT_EQ(ReplayKind::Text, ClassifyReplayValue(L"18446744073709551617", whole, real));
    EXPECT_EQ(ReplayKind::Real, ClassifyReplayValue(L"0.1", whole, real));
    EXPECT_EQ(0.1, real);
    EXPECT_EQ(ReplayKind::Real, ClassifyReplayValue(L"-2.5e-07", whole, real));
    // Negative zero keeps its sign bit in the parsed real.
    EXPECT_EQ(ReplayKind::Real, ClassifyReplayValue(L"-0", whole, real));
    EXPECT_TRUE(std::signbit(real));
    // NaN and the infinities count as reals when spelt the way a double prints them.
    EXPECT_EQ(ReplayKind::Real, ClassifyReplayValue(L"NaN", whole, real));
    EXPECT_EQ(ReplayKind::Real, ClassifyReplayValue(L"-Infinity", whole, real));
    // Texts a real would not write back the same stay texts.
    EXPECT_EQ(ReplayKind::Text, ClassifyReplayValue(L"0.10", whole, real));
    // Leading zeros, a plus sign, a decimal comma and the empty text all fail that write-back
    // check.
    EXPECT_EQ(ReplayKind::Text, ClassifyReplayValue(L"007", whole, real));
    EXPECT_EQ(ReplayKind::Text, ClassifyReplayValue(L"+1", whole, real));
    EXPECT_EQ(ReplayKind::Text, ClassifyReplayValue(L"1,5", whole, real));
    EXPECT_EQ(ReplayKind::Text, ClassifyReplayValue(L"", whole, real));
    // A boolean comes back in whole, 1 for true.
    EXPECT_EQ(ReplayKind::Bool, ClassifyReplayValue(L"true", whole, real));
    EXPECT_EQ(1, whole);
    // A time with an offset is moved to UTC and stored in whole as a FILETIME tick count: +01:00
    // turns 12:48:46.123 into 11:48:46.123.
    EXPECT_EQ(ReplayKind::Time, ClassifyReplayValue(L"2026-12-11T12:48:46.123+01:00", whole, real));
    // 11:48:46.123 UTC
    SYSTEMTIME utc = {2026, 12, 0, 11, 11, 48, 46, 123};
    FILETIME expected;
    ASSERT_TRUE(SystemTimeToFileTime(&utc, &expected));
    // FILETIME splits its 64-bit count of 100 ns ticks into two halves; joining them gives the
    // number whole must hold.
    EXPECT_EQ((LONGLONG)(((ULONGLONG)expected.dwHighDateTime << 32) | expected.dwLowDateTime), whole);
    // Month 13 makes the time invalid, so the text falls back to the text kind.
    EXPECT_EQ(ReplayKind::Text, ClassifyReplayValue(L"2026-13-11T12:48:46.123+01:00", whole, real));

}

TEST(Replay, OneTypeForAllOfAnItemsValues)
{
    // Feeds every text of one item into a ReplayColumnKind and asks for the single kind that fits
    // them all.
    auto kind = [](std::initializer_list<const wchar_t*> texts) {
        ReplayColumnKind column;
        for (const wchar_t* text : texts) column.Add(text);
        return column.Kind();
    };
    EXPECT_EQ(ReplayKind::Unsigned, kind({L"0", L"4294967295"}));
    EXPECT_EQ(ReplayKind::Signed, kind({L"2147483647", L"-2147483648"}));
    // 3000000000 needs an unsigned or 64-bit type and -1 a signed one, so only the 64-bit signed
    // kind fits both.
    EXPECT_EQ(ReplayKind::Signed64, kind({L"3000000000", L"-1"})) << "neither 32-bit type holds both";
    EXPECT_EQ(ReplayKind::Signed64, kind({L"-3000000000"}));
    EXPECT_EQ(ReplayKind::Unsigned64, kind({L"18446744073709551615", L"1"}));
    EXPECT_EQ(ReplayKind::Text, kind({L"18446744073709551615", L"-1"}))
        << "no integer type holds both, and a double would not write the first back the same";
    EXPECT_EQ(ReplayKind::Real, kind({L"18446744073709551616", L"-1"})) << "a double writes both back the same";
    // An integer beside a real widens the column to real, while a number beside a word, a time
    // beside a real, or a boolean beside a number drops it to text.
    EXPECT_EQ(ReplayKind::Real, kind({L"1", L"1.5"}));
    EXPECT_EQ(ReplayKind::Text, kind({L"1", L"x"}));
    EXPECT_EQ(ReplayKind::Text, kind({L"2026-12-11T12:48:46.123+01:00", L"1.5"}));
    // Times with different offsets still share the time kind.
    EXPECT_EQ(ReplayKind::Time, kind({L"2026-12-11T12:48:46.123+01:00", L"2026-12-11T12:48:46.124-05:30"}));
    EXPECT_EQ(ReplayKind::Text, kind({L"true", L"1"}));
    EXPECT_EQ(ReplayKind::Bool, kind({L"true", L"false"}));
}

TEST(Replay, ItemsByTheNamesTheRecordingGives)
{
    PROPERTYKEY key;
    // An item is named either by a spaced upper-case name such as ACCELERATION X G, which maps to
    // the sensor API key, or by a braced GUID, a dot and a property id.
    ASSERT_TRUE(ItemKey(L"ACCELERATION X G", key));
    EXPECT_TRUE(IsEqualGUID(SENSOR_DATA_TYPE_ACCELERATION_X_G.fmtid, key.fmtid));
    EXPECT_EQ(SENSOR_DATA_TYPE_ACCELERATION_X_G.pid, key.pid);
    ASSERT_TRUE(ItemKey(L"{01020304-0506-0708-090A-0B0C0D0E0F10}.77", key));
    EXPECT_EQ(0x01020304u, key.fmtid.Data1);
    EXPECT_EQ(77u, key.pid);
    EXPECT_FALSE(ItemKey(L"NO SUCH ITEM", key));
    // A property id beyond the 32-bit range is refused.
    EXPECT_FALSE(ItemKey(L"{01020304-0506-0708-090A-0B0C0D0E0F10}.99999999999", key));
}

TEST(Replay, SensorsReportsAndTypesPerColumn)
{
    std::string text = Header;
    text += Row("2026-12-11T12:00:00.000+01:00", "Accel", IdA, "ACCELERATION X G", "1");
    text += Row("2026-12-11T12:00:00.000+01:00", "Accel", IdA, "ACCELERATION Y G", "-3");
    // A quoted value holding a comma, doubled quotes and a CRLF must come back as one field with
    // the quoting undone.
    text += Row("2026-12-11T12:00:00.000+01:00", "Accel", IdA, "CUSTOM VALUE1", "\"a, \"\"quoted\"\"\r\nline\"");
    text += Row("2026-12-11T12:00:00.020+01:00", "Accel", IdA, "ACCELERATION X G", "1.5");
    text += Row("2026-12-11T12:00:00.020+01:00", "Accel", IdA, "ACCELERATION Y G", "4");
    text += Row("2026-12-11T12:00:00.020+01:00", "Accel", IdA, "CUSTOM VALUE1", "plain");
    // A sensor that arrives two seconds in.
    text += Row("2026-12-11T12:00:02.000+01:00", "Late \xC3\xA9", IdB, "CUSTOM VALUE2",
                "2026-12-11T11:59:00.500Z-not-a-time");
    // The sensor name is é in UTF-8 bytes and is expected back as a wide string.
    text += Row("2026-12-11T12:00:02.000+01:00", "Late \xC3\xA9", IdB, "TIMESTAMP", "2026-12-11T11:59:00.500+01:00");
    text += Row("2026-12-11T12:00:02.010+01:00", "Late \xC3\xA9", IdB, "TIMESTAMP", "2026-12-11T11:59:00.510+01:00");
    // A closing line that starts with # must not produce a diagnostic.
    text += "# 0 lines dropped\r\n";
    Read read(text);
    ASSERT_EQ(1, read.result) << read.error;
    // The recording is correct throughout, so any diagnostic here means a good row was refused.
    EXPECT_TRUE(read.diagnostics.empty()) << read.All();
    ASSERT_EQ(2u, read.scenario.sensors.size());

    const SensorDefinition& a = read.scenario.sensors[0];
    EXPECT_EQ(L"Accel", a.name);
    EXPECT_EQ(0x5B000001u, a.id.Data1);
    EXPECT_TRUE(a.present);
    ASSERT_EQ(3u, a.values.size());
    // X holds 1 and 1.5, so its column is a double; Y holds -3 and 4, which fit a 32-bit signed
    // integer; the quoted texts make a string column.
    EXPECT_EQ(VT_R8, a.values[0].type) << "1 and 1.5: one type for the column";
    EXPECT_EQ(VT_I4, a.values[1].type);
    EXPECT_EQ(VT_LPWSTR, a.values[2].type);
    ASSERT_TRUE(a.replay);
    const ReplayTrack& track = *a.replay;
    ASSERT_EQ(2u, track.reports.size());
    // Report times are milliseconds from the recording's first row, so rows at .000 and .020
    // become 0 and 20.
    EXPECT_EQ(0, track.reports[0].at);
    EXPECT_EQ(20, track.reports[1].at);
    EXPECT_EQ(3u, track.reports[0].count);
    // cells holds each report's values in row order, three per report here, so cell 3 is the first
    // of the second report; a number sits in real or whole depending on its column's kind.
    EXPECT_EQ(1.0, track.cells[0].real);
    EXPECT_EQ(-3, track.cells[1].whole);
    EXPECT_EQ(L"a, \"quoted\"\r\nline", track.cells[2].text);
    EXPECT_EQ(1.5, track.cells[3].real);
    // The interval equals the 20 ms gap between the sensor's two reports.
    EXPECT_EQ(20u, a.interval);

    const SensorDefinition& b = read.scenario.sensors[1];
    EXPECT_EQ(L"Late \u00E9", b.name);
    // B first appears 2 s after the recording's first row, so it starts absent and enters at 2000
    // ms.
    EXPECT_FALSE(b.present);
    EXPECT_EQ(2000, b.replay->enterAt);
    ASSERT_EQ(2u, b.values.size());
    // The custom value carries a suffix after its time, so its column is text, while the
    // timestamps form a FILETIME column.
    EXPECT_EQ(VT_LPWSTR, b.values[0].type);
    EXPECT_EQ(VT_FILETIME, b.values[1].type);
    ASSERT_EQ(2u, b.replay->reports.size());
    // The first report holds the custom value and a timestamp and the second only a timestamp, so
    // cells 1 and 2 are the two timestamps.
    EXPECT_EQ(2u, b.replay->reports[0].count);
    EXPECT_EQ(1u, b.replay->reports[1].count);
    // FILETIME counts 100 ns ticks, so 10 ms is 10 × 10000 = 100000 ticks.
    EXPECT_EQ(100000, b.replay->cells[2].whole - b.replay->cells[1].whole) << "10 ms apart";
}

TEST(Replay, DamagedRowsAreSkippedEachWithItsLine)
{
    std::string text = "Time,Sensor,Sensor ID,Item,Value\n";  // no byte-order mark, LF only
    text += Row("2026-12-11T12:00:00.000+01:00", "A", IdA, "CUSTOM VALUE1", "1");       // line 2
    // The unquoted comma splits the value, giving six fields instead of five.
    text += Row("2026-12-11T12:00:00.000+01:00", "A", IdA, "CUSTOM VALUE1", "1,2");     // 3: six fields
    text += Row("yesterday", "A", IdA, "CUSTOM VALUE1", "1");                           // 4
    text += Row("2026-12-11T12:00:00.010+01:00", "A", "{nope}", "CUSTOM VALUE1", "1");  // 5
    text += Row("2026-12-11T12:00:00.010+01:00", "A", IdA, "WHAT IS THIS", "1");        // 6
    // The Z is overwritten after the row is built because Row takes const char*, which cannot
    // carry a NUL.
    std::string nul = Row("2026-12-11T12:00:00.010+01:00", "A", IdA, "CUSTOM VALUE1", "\"xZy\"");  // 7: a NUL
    nul[nul.find('Z')] = '\0';
    text += nul;
    text += Row("2026-12-11T12:00:00.010+01:00", "\xFF\xFE", IdA, "CUSTOM VALUE1", "1");  // 8: not UTF-8
    // A 5000-character field, beyond the length the reader accepts.
    text += Row("2026-12-11T12:00:00.010+01:00", "A", IdA, "CUSTOM VALUE1", std::string(5000, 'x').c_str());  // 9
    text += Row("2026-12-11T12:00:00.020+01:00", "A", IdA, "CUSTOM VALUE1", "2");       // 10
    // The last row has no line ending.
    text += "2026-12-11T12:00:00.030+01:00,A," + std::string(IdA) + ",CUSTOM VALUE1,3";  // 11: cut off
    Read read(text);
    ASSERT_EQ(1, read.result) << read.error;
    std::wstring all = read.All();
    // Each skipped row is reported with the file name and its own line; only the start of each
    // message is matched.
    for (const wchar_t* expected :
         {L"r.csv line 3: 6 fields", L"r.csv line 4: not a time", L"r.csv line 5: not a sensor ID",
          L"r.csv line 6: unknown item", L"r.csv line 7: a NUL byte", L"r.csv line 8: not UTF-8",
          L"r.csv line 9: a field longer", L"r.csv line 11: the last row is cut off"})
        EXPECT_NE(std::wstring::npos, all.find(expected)) << expected << "\n" << all;
    // The row with the bad ID is skipped, so only sensor A is built.
    ASSERT_EQ(1u, read.scenario.sensors.size());
    const ReplayTrack& track = *read.scenario.sensors[0].replay;
    ASSERT_EQ(2u, track.reports.size());
    EXPECT_EQ(1, track.cells[track.reports[0].first].whole);
    EXPECT_EQ(2, track.cells[track.reports[1].first].whole);
    EXPECT_EQ(VT_UI4, read.scenario.sensors[0].values[0].type);
}

TEST(Replay, WhatIsNotARecordingIsAnError)
{
    // Empty input, a first line that is not the header, a header with too few columns and bytes
    // that start like UTF-16 are all refused with an error naming the file.
    for (const char* text : {"", "hello\r\n", "Time,Sensor\r\n", "\xFF\xFE" "T\0i\0"}) {
        Read read(text);
        EXPECT_EQ(0, read.result) << text;
        EXPECT_NE(std::wstring::npos, read.error.find(L"r.csv")) << read.error;
        EXPECT_TRUE(read.scenario.sensors.empty());
    }
    // A header alone is a recording without sensors.
    Read empty{std::string(Header)};
    EXPECT_EQ(1, empty.result);
    EXPECT_TRUE(empty.scenario.sensors.empty());
}

TEST(Replay, HostileBytesNeverCrashAndStayBounded)
{
    // An unclosed quote that runs to the end, a huge field, stray quotes and NULs: all of
    // it is read without a fault and without keeping more than the bounds.
    std::string text = Header;
    // A quote opened in the value and never closed, then 1 MiB of text: the row never ends, so no
    // sensor may come of it.
    text += std::string("2026-12-11T12:00:00.000+01:00,A,") + IdA + ",CUSTOM VALUE1,\"" + std::string(1 << 20, 'q');
    Read read(text);
    EXPECT_EQ(1, read.result);
    EXPECT_TRUE(read.scenario.sensors.empty());
    std::string noise;
    // A fixed seed keeps the noise identical on every run.
    unsigned seed = 12345;
    for (int i = 0; i < 200000; i++) {
        seed = seed * 1103515245u + 12345u;
        // The \0 inside the literal is part of the array, so dropping only the terminator leaves
        // 13 characters to draw from, NUL among them.
        const char alphabet[] = "\",\r\n\0x9-:T{}.";
        noise += alphabet[(seed >> 16) % (sizeof(alphabet) - 1)];
    }
    Read noisy(std::string(Header) + noise);
    EXPECT_EQ(1, noisy.result);
    // The number of diagnostics is capped, with room for at most one line beyond
    // ReplayMaxDiagnostics.
    EXPECT_LE(noisy.diagnostics.size(), ReplayMaxDiagnostics + 1);
    // A row of nothing but commas keeps no more than 64 fields.
    std::string commas(1 << 20, ',');
    // at and line are cursors NextCsvRow moves forward, so a second call goes on where the first
    // stopped.
    size_t at = 0;
    int line = 1;
    CsvRow row;
    ASSERT_TRUE(NextCsvRow(commas.data(), commas.size(), at, line, row));
    // Fields past the 64th are dropped and the row is marked with a fault rather than refused.
    EXPECT_EQ(64u, row.fields.size());
    EXPECT_NE(nullptr, row.fault);
    // The first call used up the whole row, so nothing is left.
    EXPECT_FALSE(NextCsvRow(commas.data(), commas.size(), at, line, row));
}

TEST(Replay, ScenarioLine)
{
    Scenario scenario;
    std::wstring error;
    // A replay line takes a quoted path, then optional loop and speed words; each entry records
    // the scenario line it came from.
    ASSERT_EQ(1, scenario.Parse(L"replay \"field trip.csv\" loop speed 2.5\nreplay \"b.csv\"\n", error)) << error;
    ASSERT_EQ(2u, scenario.replays.size());
    EXPECT_EQ(L"field trip.csv", scenario.replays[0].path);
    EXPECT_TRUE(scenario.replays[0].loop);
    EXPECT_EQ(2.5, scenario.replays[0].speed);
    EXPECT_EQ(1, scenario.replays[0].line);
    EXPECT_FALSE(scenario.replays[1].loop);
    // Without loop or speed, a replay plays once at speed 1.0.
    EXPECT_EQ(1.0, scenario.replays[1].speed);
    for (const wchar_t* bad : {L"replay b.csv", L"replay \"b.csv\" speed 0", L"replay \"b.csv\" speed", L"replay \"b.csv\" fast",
                               L"replay \"\"", L"replay \"b.csv\" loop loop"}) {
        // An unquoted path, a zero speed, speed without a number, an unknown word, an empty path
        // and a repeated loop are all refused, and each error must begin with the line and the
        // keyword.
        EXPECT_EQ(0, scenario.Parse(bad, error)) << bad;
        EXPECT_EQ(0u, error.find(L"line 1: replay")) << error;
    }
}
