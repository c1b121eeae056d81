#pragma once
// The stand-in for the chip maker's library as the layer's driver, from a
// clean state, for the tests that run the window or the command line on it.

#include "DeviceAccess.h"
#include "FakeVendorLibrary.h"
#include "VendorLibraryDriver.h"

#include <gtest/gtest.h>

// Attaches `fake`, loads it as the maker's library and makes it the driver.
inline ::testing::AssertionResult UseStandInLibrary(FakeVendorLibrary &fake)
{
    if (!fake.Attach())
        return ::testing::AssertionFailure() << fake.Failure();
    const DriverTable *table = VendorLibraryDriver::Load(FakeVendorLibrary::FullPath());
    if (table == nullptr)
        return ::testing::AssertionFailure() << VendorLibraryDriver::LoadFailure();
    DeviceAccess::ResetState();
    DeviceAccess::UseDriver(table);
    return ::testing::AssertionSuccess();
}
