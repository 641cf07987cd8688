/*
 * Keeps the program's list of sensors in step with the platform's sensor service and turns each
 * sensor's data reports into named, formatted fields. EnumerateSensors creates the platform
 * manager once and builds a SensorRecord with its own SensorEventSink for each sensor, while
 * AddArrivedSensors and ReleaseLeftSensors add and drop records without a full rebuild. Platform
 * threads deliver events to the sinks, which hand the latest report to the record and notify the
 * callback; the values are only turned into fields when ReadFields or CurrentFields is called. A
 * record is shared by the list and its sink through a reference count, so Discard must run before
 * the last reference goes.
 */
#include "sensors/SensorManager.h"

#include <propvarutil.h>
#include <new>
#include <stdint.h>
#include <sensors.h>

#include "common/StartMarks.h"
#include "platform/ComObject.h"
#include "sensors/PropertyKeyNames.h"
#include "sensors/ValueText.h"

namespace {

// Raised by every SensorRecord constructor and lowered by its destructor, so LiveCount reports
// records not yet deleted.
volatile LONG g_liveRecords = 0;

const GUID CategoryAll = {0xC317C286, 0xC468, 0x4288, {0x99, 0x75, 0xD4, 0xC4, 0x58, 0x7C, 0x44, 0x2C}};
const IID SensorManagerId = {0xBD77DB67, 0x45A8, 0x42DC, {0x8D, 0x00, 0x6D, 0xCF, 0x15, 0xF8, 0x37, 0x7A}};
const IID SensorEventsId = {0x5D8DCC91, 0x4641, 0x47E7, {0xB7, 0xC3, 0xB7, 0x4F, 0x48, 0xA6, 0xC3, 0x91}};
const IID ManagerEventsId = {0x9B3B0B86, 0x266A, 0x4AAD, {0xB2, 0x1F, 0xFD, 0xE5, 0x50, 0x10, 0x01, 0xB7}};

}  // namespace

// Reports one sensor's events to the application. Holds a reference to its record.
class SensorEventSink : public ComObjectBase<ISensorEvents, &SensorEventsId> {
public:
    // This reference keeps the record alive while an event call is running, even after the list
    // has discarded it; the destructor gives it back.
    explicit SensorEventSink(SensorRecord* record) : m_record(record) { record->AddRef(); }
    virtual ~SensorEventSink() { m_record->Release(); }

    HRESULT STDMETHODCALLTYPE OnStateChanged(ISensor*, SensorState) override
    {
        // Closed is set first thing in Discard, so calls still arriving after the list let go
        // notify nobody.
        if (!m_record->Closed()) m_record->owner->Notify(StateChanged, m_record);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDataUpdated(ISensor*, ISensorDataReport* report) override
    {
        // After its leave a record stands for nothing: should the sensor come back, its
        // reports belong to the record made for it then.
        if (m_record->Closed() || m_record->Left()) return S_OK;
        // The observer sees the report before KeepReport stores it, so it is never handed a report
        // the record has already replaced.
        m_record->owner->ObserveReport(m_record, report);
        // The values are read when the fields are (CurrentFields); a rebuild of the tree
        // fetches the sensor's data afresh in any case.
        m_record->KeepReport(report);
        m_record->owner->Notify(DataUpdated, m_record);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnEvent(ISensor*, REFGUID, IPortableDeviceValues*) override
    {
        if (!m_record->Closed()) m_record->owner->Notify(SensorEvent, m_record);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnLeave(REFSENSOR_ID) override
    {
        // MarkLeft succeeds only on the first leave, so SensorLeft and the following DataUpdated
        // are sent once even if the platform repeats the news.
        if (m_record->MarkLeft() && !m_record->Closed()) {
            m_record->owner->Notify(SensorLeft, m_record);
            m_record->owner->Notify(DataUpdated, m_record);
        }
        return S_OK;
    }

private:
    SensorRecord* m_record;
};

// Reports sensor arrivals to the application.
class ManagerEventSink : public ComObjectBase<ISensorManagerEvents, &ManagerEventsId> {
public:
    explicit ManagerEventSink(SensorManager* owner) : m_owner(owner) {}
    virtual ~ManagerEventSink() {}

    // The manager lets go; calls that arrive later reach nobody.
    void Detach() { InterlockedExchangePointer((void* volatile*)&m_owner, nullptr); }

    HRESULT STDMETHODCALLTYPE OnSensorEnter(ISensor*, SensorState) override
    {
        // The owner is read once into a local, so a Detach running on another thread cannot clear
        // it between the test and the call.
        SensorManager* owner = m_owner;
        if (owner) owner->Notify(SensorEntered, nullptr);
        return S_OK;
    }

private:
    SensorManager* volatile m_owner;
};

SensorField::SensorField() : name(), valueText()
{
    // The key starts zeroed and the variant empty, so the destructor's VariantClear is correct
    // even for a field that was never filled.
    ZeroMemory(&key, sizeof(key));
    VariantInit(&value);
}

SensorField::~SensorField()
{
    VariantClear(&value);
}

SensorRecord::SensorRecord(SensorManager* owner)
    : owner(owner), sensor(nullptr), category(GUID_NULL), id(GUID_NULL), sink(nullptr), m_references(1), m_closed(0),
      m_left(0), m_latestReport(nullptr)
{
    // The reference count starts at 1, which is the list's reference; the sink made in AddRecord
    // adds the second.
    InterlockedIncrement(&g_liveRecords);
}

SensorRecord::~SensorRecord()
{
    // A report that was kept but never read still holds a reference, and it is released here.
    if (ISensorDataReport* report = TakeReport()) report->Release();
    fields.Clear();
    InterlockedDecrement(&g_liveRecords);
}

LONG SensorRecord::LiveCount()
{
    return g_liveRecords;
}

void SensorRecord::KeepReport(ISensorDataReport* report)
{
    if (report) report->AddRef();
    ISensorDataReport* previous =
        (ISensorDataReport*)InterlockedExchangePointer((void* volatile*)&m_latestReport, report);
    if (previous) previous->Release();
}

ISensorDataReport* SensorRecord::TakeReport()
{
    return (ISensorDataReport*)InterlockedExchangePointer((void* volatile*)&m_latestReport, nullptr);
}

size_t KeyNameCache::Hash(const PROPERTYKEY& key)
{
    // The key's fmtid is read as four 32-bit words and mixed into the hash one at a time, starting
    // from a hash of pid; the last shift spreads the high bits into the low ones that the slot
    // mask keeps.
    const uint32_t* words = (const uint32_t*)&key.fmtid;
    uint32_t hash = key.pid * 0x9E3779B1u;
    for (int i = 0; i < 4; i++) hash = (hash ^ words[i]) * 0x85EBCA77u;
    return hash ^ (hash >> 15);
}

void KeyNameCache::Rehash(size_t slots)
{
    m_slots.assign(slots, -1);
    for (size_t i = 0; i < m_entries.size(); i++) {
        // Linear probing: a taken slot moves the search on by one, wrapping through the
        // power-of-two mask.
        size_t at = Hash(m_entries[i].first) & (slots - 1);
        while (m_slots[at] >= 0) at = (at + 1) & (slots - 1);
        m_slots[at] = (int)i;
    }
}

void KeyNameCache::Name(const PROPERTYKEY& key, WideString& name)
{
    m_lock.Enter();
    size_t at = 0;
    if (!m_slots.empty()) {
        // The load is kept at one half or less, so this probe always reaches a free slot, and `at`
        // is left on the free slot where the key would go.
        for (at = Hash(key) & (m_slots.size() - 1); m_slots[at] >= 0; at = (at + 1) & (m_slots.size() - 1)) {
            const auto& entry = m_entries[(size_t)m_slots[at]];
            if (SameKey(entry.first, key)) {
                name = entry.second;
                m_lock.Leave();
                return;
            }
        }
    }
    // On a miss the name is made under the lock, so two threads asking for the same new key never
    // both add it.
    DisplayName(LookupKeyName(key), key, name);
    if (m_entries.size() < MaxNames) {
        try {
            m_entries.emplace_back(key, name);
            // The table doubles when entries would fill more than half of it; for example the 33rd
            // entry in 64 slots gives 66 > 64, so it rehashes to 128, and an empty table starts at
            // 64. Otherwise the free slot found by the probe takes the new entry.
            if (m_entries.size() * 2 > m_slots.size())
                Rehash(m_slots.empty() ? 64 : m_slots.size() * 2);
            else
                m_slots[at] = (int)m_entries.size() - 1;
        } catch (...) {
            // Without memory the cache starts over; the name made here is still right.
            m_entries.clear();
            // Both vectors are cleared together, so no slot is left pointing past the end of the
            // entries.
            m_slots.clear();
        }
    }
    m_lock.Leave();
}

void SensorRecord::Release()
{
    if (InterlockedDecrement(&m_references) == 0) delete this;
}

void SensorRecord::Discard()
{
    // The record is marked closed before the sink is detached, so a sink call that is already
    // running stops notifying.
    InterlockedExchange(&m_closed, 1);
    if (sensor) sensor->SetEventSink(nullptr);
    if (sink) {
        sink->Release();
        sink = nullptr;
    }
    if (sensor) {
        sensor->Release();
        sensor = nullptr;
    }
    if (ISensorDataReport* report = TakeReport()) report->Release();
    fields.Clear();
    // This drops the list's reference; the record is deleted here only if the sink's reference is
    // already gone.
    Release();
}

SensorManager::SensorManager()
    : m_platform(nullptr), m_managerSink(nullptr), m_callback(nullptr), m_userData(0), m_observer(nullptr),
      m_observerUser(nullptr)
{
    // The sensor service calls back on its own threads; the apartment is entered before any
    // platform object is created.
    m_apartment.Initialise(ComApartment::Multithreaded);
}

SensorManager::~SensorManager()
{
    // The platform objects and the sinks are let go before the apartment is released.
    ReleaseSensors();
    m_callback = nullptr;
    m_apartment.Release();
}

void SensorManager::SetCallback(SensorCallback callback, UINT_PTR userData)
{
    // The user data is stored before the callback, so a callback read by Notify on another thread
    // already has its data.
    m_userData = userData;
    m_callback = callback;
}

void SensorManager::SetReportObserver(ReportObserver observer, void* user)
{
    m_observerUser = user;
    m_observer = observer;
}

void SensorManager::Notify(int kind, SensorRecord* record)
{
    // The callback is read once into a local, so clearing it during a call cannot leave a null to
    // call.
    SensorCallback callback = m_callback;
    if (callback) callback(kind, record, m_userData);
}

SensorRecord* SensorManager::EnumerateSensors()
{
    m_sensors.Clear();
    if (!m_platform &&
        FAILED(ComApartment::CreateByProgId(L"SensorsApi.SensorManager.1", SensorManagerId, (void**)&m_platform))) {
        m_platform = nullptr;
        return nullptr;
    }
    MarkStart(StartStep::Manager);
    ManagerEventSink* managerSink = new (std::nothrow) ManagerEventSink(this);
    if (m_managerSink) {
        // The old sink is detached before it is released, so an arrival it is still handling
        // reaches nobody instead of this manager.
        m_managerSink->Detach();
        m_managerSink->Release();
    }
    m_managerSink = managerSink;
    if (managerSink) m_platform->SetEventSink(managerSink);

    ISensorCollection* collection = nullptr;
    ULONG count = 0;
    if (SUCCEEDED(m_platform->GetSensorsByCategory(CategoryAll, &collection)) && collection &&
        SUCCEEDED(collection->GetCount(&count))) {
        for (ULONG i = 0; i < count; i++) {
            ISensor* sensor = nullptr;
            if (FAILED(collection->GetAt(i, &sensor)) || !sensor) continue;
            // AddRecord takes its own reference, so the one from GetAt is released right after.
            AddRecord(sensor);
            sensor->Release();
        }
    }
    if (collection) collection->Release();
    return m_sensors.First();
}

void SensorManager::AddRecord(ISensor* sensor)
{
    SensorRecord* record = new (std::nothrow) SensorRecord(this);
    if (!record) return;
    record->sensor = sensor;
    sensor->AddRef();
    BSTR name = nullptr;
    // SysFreeString accepts null, so the name is freed whether or not GetFriendlyName succeeded.
    if (SUCCEEDED(sensor->GetFriendlyName(&name)) && name) record->friendlyName.Assign(name);
    SysFreeString(name);
    sensor->GetCategory(&record->category);
    sensor->GetID(&record->id);
    record->sink = new (std::nothrow) SensorEventSink(record);
    // If the sink cannot be allocated, the record is still listed but receives no events.
    if (record->sink) {
        sensor->SetEventSink(record->sink);
        sensor->SetEventInterest(nullptr, 0);
    }
    m_sensors.Append(record);
}

int SensorManager::AddArrivedSensors()
{
    if (!m_platform) return 0;
    std::vector<GUID> known;
    {
        // The IDs are copied while the list is locked, so the platform is queried without holding
        // that lock.
        ListLock lock(m_sensors);
        for (SensorRecord* record = m_sensors.First(); record; record = Next(record))
            if (!record->Left()) known.push_back(record->id);
    }
    ISensorCollection* collection = nullptr;
    ULONG count = 0;
    int added = 0;
    if (SUCCEEDED(m_platform->GetSensorsByCategory(CategoryAll, &collection)) && collection &&
        SUCCEEDED(collection->GetCount(&count))) {
        for (ULONG i = 0; i < count; i++) {
            ISensor* sensor = nullptr;
            if (FAILED(collection->GetAt(i, &sensor)) || !sensor) continue;
            GUID id = GUID_NULL;
            sensor->GetID(&id);
            bool seen = false;
            // IDs added earlier in this pass are in `known` as well, so a sensor listed twice in
            // the collection gets one record. A sensor that left and came back does not match,
            // because the IDs of records that left are not in `known`.
            for (const GUID& other : known) seen = seen || IsEqualGUID(other, id);
            if (!seen) {
                AddRecord(sensor);
                known.push_back(id);
                added++;
            }
            sensor->Release();
        }
    }
    if (collection) collection->Release();
    return added;
}

int SensorManager::ReleaseLeftSensors(std::vector<SensorRecord*>* held)
{
    ListLock lock(m_sensors);
    int released = 0;
    for (SensorRecord* record = m_sensors.First(); record;) {
        // The next record is read before Discard, which may delete this one.
        SensorRecord* next = Next(record);
        if (record->Left()) {
            if (held) {
                try {
                    held->push_back(record);
                } catch (...) {
                    // Without memory to hand it over the record stays until the next round.
                    record = next;
                    continue;
                }
                // The reference is added only once push_back has succeeded, so a failed hand-over
                // leaks nothing; it is taken before Discard drops the list's reference, so the
                // record stays alive for the caller.
                record->AddRef();
            }
            m_sensors.Remove(record);
            record->Discard();
            released++;
        }
        record = next;
    }
    return released;
}

SensorField* SensorManager::ReadFields(SensorRecord* record, ISensorDataReport* report)
{
    if (!record) return nullptr;
    ListLock lock(record->fields);
    if (report) {
        // A report passed in is AddRef'd so that the single Release at the end balances both
        // paths; GetData returns a report that is already owned.
        report->AddRef();
    } else {
        if (ISensorDataReport* kept = record->TakeReport()) kept->Release();  // older than what is fetched now
        if (!record->sensor || FAILED(record->sensor->GetData(&report)) || !report) {
            record->fields.Clear();
            return nullptr;
        }
    }
    // The fields are rebuilt in place: a sensor reports the same values with every event,
    // and reusing the field objects spares the allocator.
    SensorField* reuse = record->fields.First();
    IPortableDeviceValues* values = nullptr;
    DWORD count = 0;
    if (SUCCEEDED(report->GetSensorValues(nullptr, &values)) && values && SUCCEEDED(values->GetCount(&count))) {
        for (DWORD i = 0; i < count; i++) {
            PROPVARIANT value;
            PropVariantInit(&value);
            PROPERTYKEY key;
            if (FAILED(values->GetAt(i, &key, &value))) continue;
            // Fields are matched to values by position, not by key. For example, five old fields
            // and a report of three values reuse the first three and delete the last two.
            SensorField* field = reuse;
            if (field) {
                reuse = LockedList<SensorField>::Next(reuse);
            } else if (!(field = new (std::nothrow) SensorField())) {
                PropVariantClear(&value);
                continue;
            } else {
                record->fields.Append(field);
            }
            field->key = key;
            m_names.Name(key, field->name);
            try {
                FormatValue(value, field->value, field->valueText);
            } catch (const ValueConversionError&) {
                // A value that cannot be converted leaves the field with empty text instead of
                // stopping the rebuild.
                field->valueText.Clear();
            }
            PropVariantClear(&value);
        }
    }
    // Fields beyond this report's values go.
    while (reuse) {
        SensorField* next = LockedList<SensorField>::Next(reuse);
        record->fields.Remove(reuse);
        delete reuse;
        reuse = next;
    }
    if (values) values->Release();
    report->Release();
    return record->fields.First();
}

SensorField* SensorManager::CurrentFields(SensorRecord* record)
{
    if (!record) return nullptr;
    ListLock lock(record->fields);
    // The fields' lock is held across taking the report and reading it, so another reader cannot
    // rebuild in between.
    ISensorDataReport* report = record->TakeReport();
    if (!report) return record->fields.First();
    SensorField* first = ReadFields(record, report);
    // ReadFields took its own reference, so this releases the one that came from TakeReport.
    report->Release();
    return first;
}

void SensorManager::ReleaseSensors()
{
    if (m_platform) {
        m_platform->Release();
        m_platform = nullptr;
    }
    if (m_managerSink) {
        // Detaching before releasing means an arrival event from the platform can no longer call
        // into a manager that is shutting down.
        m_managerSink->Detach();
        m_managerSink->Release();
        m_managerSink = nullptr;
    }
    m_sensors.Clear();
}
