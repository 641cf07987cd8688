// The recording's own decisions: what it tells the user, what it counts.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "app/Recording.h"
#include "harness/Harness.h"
#include "sensors/SensorManager.h"

// Each case checks that the message opens with the cause for that error code and names the file.
// It then checks for either the incomplete-file warning or the row count. The last case shows that
// a code with no text of its own gets the generic sentence and its number in decimal.
TEST(RecordingText, TheMessageNamesTheCauseAndTheFile)
{
    const struct {
        DWORD failure;
        const wchar_t* says;
    } cases[] = {
        {ERROR_DISK_FULL, L"The recording stopped because the disk is full."},
        {ERROR_TIMEOUT, L"Orvane closed while the recording was still being written"},
        {ERROR_NETNAME_DELETED, L"The recording stopped because the file could not be written:"},
        {0x20000123, L"The recording stopped because the file could not be written:\nError 536871203."},
    };
    for (const auto& c : cases) {
        WideString text;
        RecordingFailureText(c.failure, L"C:\\rec\\r.csv", 1234, text);
        std::wstring said = text.Text();
        // The match must be at position 0, not anywhere: the cause has to lead the message.
        EXPECT_EQ(0u, said.find(c.says)) << said;
        EXPECT_NE(std::wstring::npos, said.find(L"C:\\rec\\r.csv")) << said;
        // ERROR_TIMEOUT is the one case where the rows already written are not vouched for, so it
        // is checked for the warning instead of the count.
        if (c.failure == ERROR_TIMEOUT)
            EXPECT_NE(std::wstring::npos, said.find(L"may be incomplete")) << said;
        else
            EXPECT_NE(std::wstring::npos, said.find(L"1234 rows written before, each of them whole")) << said;
    }
}

namespace {

// A report of a real sensor whose time stamp cannot be had for want of memory.
struct StarvedReport : ISensorDataReport {
    // The genuine report that the value calls are passed to. GetData fills it in the test, and the
    // test releases it, never this wrapper.
    ISensorDataReport* real;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed counts, since the object lives on the stack and no reference may free it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // Throws instead of returning an HRESULT, so the recording must survive an exception from
    // inside the report, not just a failing code.
    HRESULT STDMETHODCALLTYPE GetTimestamp(SYSTEMTIME*) override { throw std::bad_alloc(); }
    HRESULT STDMETHODCALLTYPE GetSensorValue(REFPROPERTYKEY key, PROPVARIANT* value) override
    {
        return real->GetSensorValue(key, value);
    }
    HRESULT STDMETHODCALLTYPE GetSensorValues(IPortableDeviceKeyCollection* keys, IPortableDeviceValues** values) override
    {
        return real->GetSensorValues(keys, values);
    }
};

}  // namespace

TEST(SensorRecording, AReportLostForWantOfMemoryCountsItsRows)
{
    // A sensor of three values that reports only when asked.
    std::wstring scenario = harness::ScratchDir(L"recording-starved") + L"world.scenario";
    ASSERT_TRUE(harness::WriteFileBytes(scenario, "sensor {6C000061-1111-2222-3333-444444444444}\nname \"Three\"\n"
                                                  "value SENSOR_DATA_TYPE_CUSTOM_VALUE1 ui4 const 1\n"
                                                  "value SENSOR_DATA_TYPE_CUSTOM_VALUE2 ui4 const 2\n"
                                                  "value SENSOR_DATA_TYPE_CUSTOM_VALUE3 ui4 const 3\n"));
    // Set before the manager enumerates, and cleared at the end so later tests see no scenario.
    SetEnvironmentVariableW(L"SENSORSIM_SCENARIO", scenario.c_str());
    SensorManager manager;
    SensorRecord* record = manager.EnumerateSensors();
    ASSERT_TRUE(record && record->sensor);
    StarvedReport report;
    ASSERT_EQ(S_OK, record->sensor->GetData(&report.real));

    ReportFeed feed;
    SensorRecording recording(feed);
    std::wstring file = harness::ScratchDir(L"recording-starved-file") + L"rows.csv";
    DWORD error = 0;
    // Start returns 1 on success and leaves a failure code in error, which the message prints.
    ASSERT_EQ(1, recording.Start(file.c_str(), nullptr, 0, error)) << error;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // The genuine report formats, giving one row per value: three rows written, none dropped.
    recording.OnReport(record, report.real, now);
    EXPECT_EQ(0, recording.Dropped()) << "a report that formats is not dropped";
    // The starved report loses all three of its rows at once, so Dropped counts rows, not reports:
    // 0 + 3 = 3.
    recording.OnReport(record, &report, now);
    EXPECT_EQ(3, recording.Dropped()) << "all three rows of the lost report";
    EXPECT_EQ(1, recording.Stop());
    // Only the first report's three rows reached the file.
    EXPECT_EQ(3, recording.Written());
    report.real->Release();
    manager.ReleaseSensors();
    SetEnvironmentVariableW(L"SENSORSIM_SCENARIO", nullptr);
}
