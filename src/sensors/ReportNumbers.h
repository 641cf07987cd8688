// The numbers among a report's values, one by one.
#pragma once

#include <windows.h>
#include <portabledevicetypes.h>
#include <propvarutil.h>

#include "sensors/ValueNumber.h"

// Calls `each(key, number)` for each of the first `count` values of `values` that stands
// for a number, in their order; values that cannot be read are passed over.
template <class Each>
void ForEachNumber(IPortableDeviceValues* values, DWORD count, Each each)
{
    for (DWORD i = 0; values && i < count; i++) {
        PROPERTYKEY key;
        PROPVARIANT value;
        PropVariantInit(&value);
        if (FAILED(values->GetAt(i, &key, &value))) continue;
        double number = 0;
        bool numeric = ValueNumber(value, number);
        PropVariantClear(&value);
        if (numeric) each(key, number);
    }
}
